#include <gtest/gtest.h>

#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/text_box.h"

namespace brl::tpl::components {
namespace {

const std::string kBase =
    "inline-flex items-center justify-center gap-2 px-4 py-2 rounded-lg text-sm font-medium transition-all "
    "focus:outline-none focus:ring-2 focus:ring-offset-2 disabled:opacity-50 disabled:cursor-not-allowed cursor-pointer";

TEST(ButtonClasses, EmptyBaseGivesDefaultScheme) {
  EXPECT_EQ(getButtonClasses({}), kBase + " bg-blue-600 text-white");
}

}  // namespace
}  // namespace brl::tpl::components
