// A test's crash fires at the armed step only, and an unknown name arms none.
#include "common/crash_point.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace brl;

TEST(CrashPoint, KillsAtTheArmedStepOnly) {
  ASSERT_TRUE(crash::Arm("close-after-commit"));
  crash::At("close-before-commit");  // another step: goes on
  crash::AtNamed("restore-ready");
  EXPECT_EXIT(crash::At("close-after-commit"), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EXIT(crash::AtNamed("close-after-commit"), ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_TRUE(crash::Arm(""));
  crash::At("close-after-commit");  // disarmed
}

TEST(CrashPoint, AnUnknownNameArmsNothing) {
  ASSERT_TRUE(crash::Arm("backup-written"));
  EXPECT_FALSE(crash::Arm("backup-writen"));
  crash::At("backup-written");  // the earlier arming is gone too
  crash::AtNamed("backup-writen");
  SUCCEED();
}
