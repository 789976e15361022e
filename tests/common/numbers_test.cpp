/*
 * Pins which texts the integer and floating-point parsers accept, and that both refuse the rest
 * with an empty optional instead of a default or a partly read number.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/strings.h"

using namespace brl;

TEST(Numbers, ParseInt) {
  struct Case {
    const char* in;
    // Empty means refused, which keeps a real 0 apart from a failure.
    std::optional<int64_t> want;
  };
  // The whole text must be the number: a space at either end, a second sign or a fraction refuses
  // it. Leading zeros stay decimal, so "007" is 7. INT64_MAX is the last value taken upwards; one
  // more is refused, neither wrapped nor clamped.
  for (auto c : std::initializer_list<Case>{{"0", 0},
                                            {"42", 42},
                                            {"-7", -7},
                                            {"+7", 7},
                                            {"007", 7},
                                            {"", std::nullopt},
                                            {"+", std::nullopt},
                                            {"-", std::nullopt},
                                            {" 1", std::nullopt},
                                            {"1 ", std::nullopt},
                                            {"1.5", std::nullopt},
                                            {"abc", std::nullopt},
                                            {"+-1", std::nullopt},
                                            {"9223372036854775807", INT64_MAX},
                                            {"9223372036854775808", std::nullopt},
                                            {"0x10", std::nullopt}})
    EXPECT_EQ(str::ParseInt(c.in), c.want) << c.in;
}

TEST(Numbers, ParseFloatIsFiniteOnly) {
  struct Case {
    const char* in;
    std::optional<double> want;
  };
  // A double ends near 1.8e308, so "1e400" is refused and does not become infinity. "1e" is
  // refused although "1" alone would parse, and so is "0x1p3", which is 8 in C's hexadecimal
  // notation. A decimal comma does not count as a point.
  for (auto c : std::initializer_list<Case>{{"2.5", 2.5},
                                            {"-5", -5.0},
                                            {"+1.25", 1.25},
                                            {".5", 0.5},
                                            {"1e2", 100.0},
                                            {"12.50", 12.5},
                                            {"", std::nullopt},
                                            {"abc", std::nullopt},
                                            {"nan", std::nullopt},
                                            {"NaN", std::nullopt},
                                            {"inf", std::nullopt},
                                            {"-infinity", std::nullopt},
                                            {"1e400", std::nullopt},
                                            {"1,5", std::nullopt},
                                            {" 1", std::nullopt},
                                            {"1e", std::nullopt},
                                            {"0x1p3", std::nullopt}})
    EXPECT_EQ(str::ParseFloat(c.in), c.want) << c.in;
}
