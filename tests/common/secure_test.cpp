/*
 * Checks secret comparison, random tokens and random filling by their results; the time a
 * comparison takes is not measured.
 */
#include "common/secure.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

#include <set>

using namespace brl;

TEST(Secure, ConstantTimeEqual) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(secure::ConstantTimeEqual(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Secure, RandomTokensAreURLSafeAndDistinct) {
  struct Case {
    size_t bytes, length;
  } cases[] = {{32, 43}, {16, 22}, {3, 4}, {1, 2}, {0, 0}};
  // Each character carries six bits and there is no padding, so the length is the bit count
  // divided by six, rounded up: 32 bytes are 256 bits and give 43 characters.
  for (const auto& c : cases) {
    auto t = secure::RandomToken(c.bytes);
    BRL_ASSERT_OK(t);
    EXPECT_EQ(t->size(), c.length) << c.bytes;
    EXPECT_EQ(t->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(*secure::RandomToken());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Secure, FillRandomFillsLargeBuffers) {
  std::vector<unsigned char> buf(1 << 20, 0);
  BRL_ASSERT_OK(secure::FillRandom(buf.data(), buf.size()));
  size_t zeros = 0;
  for (unsigned char c : buf) zeros += c == 0;
  // Of 1048576 bytes about 4096 should be zero, and the limit is 8192. An unfilled stretch of that
  // size keeps its initial zeros and fails.
  EXPECT_LT(zeros, buf.size() / 128);  // about 1/256 expected
}
