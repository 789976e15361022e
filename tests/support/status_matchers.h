#pragma once
// Assertions that a Status or Result<T> holds no error. A failure prints the
// error's message and each cause it keeps, so a test log shows which step
// failed without a "<< r.error().message()" at every call.
//   BRL_EXPECT_OK(repo.Create(t));        // goes on after a failure
//   BRL_ASSERT_OK(r) << "while importing"; // ends the test; more text may follow
#include <expected>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"

namespace brl::testing {

// The message, then the message of each kept cause on a line of its own.
inline std::string DescribeError(const Error& e) {
  std::string out = e.message();
  for (const Error* c = e.cause(); c; c = c->cause()) out += "\n  caused by: " + c->message();
  return out;
}

// A gtest predicate-formatter: only a std::expected with brl::Error is taken,
// so a bool or pointer passed by mistake does not compile.
template <class T>
::testing::AssertionResult IsOk(const char* text, const std::expected<T, Error>& r) {
  if (r) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << " failed: " << DescribeError(r.error());
}

}  // namespace brl::testing

#define BRL_EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::brl::testing::IsOk, expr)
#define BRL_ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::brl::testing::IsOk, expr)
