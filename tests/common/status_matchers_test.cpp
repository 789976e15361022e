/*
 * Checks the status macros on success and on failure. The gtest-spi macros run a statement, catch
 * the failure it reports and look for a piece of text in the message, so a failure expected here
 * does not fail the test. The small functions at the top supply errors with known chains of
 * causes.
 */
#include "support/status_matchers.h"

#include <gtest/gtest-spi.h>

#include <memory>

namespace brl {
namespace {

// Free functions: the statements gtest-spi checks may not use locals.
Status DiskFull() { return Fail("disk full", ErrKind::IO); }
// Builds three levels, innermost first: "disk full", then "reading page 2", then "opening the
// catalogue". Each wrap puts its text in front and keeps the error below as its cause.
Status Layered() { return Wrap("opening the catalogue", Error::Wrap("reading page 2", DiskFull().error())); }
Result<int> Unread() { return Wrap("reading the count", Error("no such column", ErrKind::Invalid)); }

void AssertLayered() { BRL_ASSERT_OK(Layered()); }
// The fatal macro returns from this function on failure, so the flag is set only if it wrongly
// carried on.
void AssertThenContinue(bool* reached) {
  BRL_ASSERT_OK(DiskFull());
  *reached = true;
}
bool reachedAfterAssert = false;
void AssertDiskFull() { AssertThenContinue(&reachedAfterAssert); }

TEST(StatusMatchers, PassOnSuccess) {
  BRL_EXPECT_OK(Ok());
  BRL_ASSERT_OK(Result<int>(3));
  // A value that only moves is checked in place.
  BRL_EXPECT_OK(Result<std::unique_ptr<int>>(std::make_unique<int>(1)));
}

TEST(StatusMatchers, ExpectFailurePrintsMessageAndEachCause) {
  EXPECT_NONFATAL_FAILURE(BRL_EXPECT_OK(Layered()),
                          "Layered() failed: opening the catalogue: reading page 2: disk full");
  // Each cause has a line of its own, and that line includes the text of the causes below it.
  EXPECT_NONFATAL_FAILURE(BRL_EXPECT_OK(Layered()), "\n  caused by: reading page 2: disk full");
  EXPECT_NONFATAL_FAILURE(BRL_EXPECT_OK(Layered()), "\n  caused by: disk full");
  EXPECT_NONFATAL_FAILURE(BRL_EXPECT_OK(Unread()), "Unread() failed: reading the count: no such column");
  EXPECT_NONFATAL_FAILURE(BRL_EXPECT_OK(Unread()), "\n  caused by: no such column");
}

TEST(StatusMatchers, AssertFailureIsFatalAndPrintsTheCauses) {
  EXPECT_FATAL_FAILURE(AssertLayered(), "opening the catalogue: reading page 2: disk full");
  EXPECT_FATAL_FAILURE(AssertLayered(), "\n  caused by: disk full");
  EXPECT_FATAL_FAILURE(AssertDiskFull(), "DiskFull() failed: disk full");
  EXPECT_FALSE(reachedAfterAssert);
}

TEST(StatusMatchers, MoreTextCanFollow) {
  EXPECT_NONFATAL_FAILURE(BRL_EXPECT_OK(DiskFull()) << "while saving order 7", "while saving order 7");
}

// Wrapv joins the texts into "step: inner" but leaves no separate cause to list, unlike
// Error::Wrap above.
TEST(StatusMatchers, ErrorWithoutKeptCauseHasNoCauseLines) {
  EXPECT_EQ(testing::DescribeError(Error("plain")), "plain");
  EXPECT_EQ(testing::DescribeError(Error::Wrapv("step", Error("inner"))), "step: inner");
}

}  // namespace
}  // namespace brl
