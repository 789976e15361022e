/*
 * Checks that hashing gives a salted bcrypt text which accepts the right password and refuses near
 * misses, that over-long input is an error, and that generated passwords are alphanumeric and do
 * not repeat.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/password.h"
#include "support/status_matchers.h"

namespace brl::db {
namespace {

TEST(Password, HashAndCheck) {
  auto h = HashPassword("correct horse");
  BRL_ASSERT_OK(h);
  EXPECT_TRUE(h->starts_with("$2b$10$"));
  EXPECT_TRUE(CheckPassword("correct horse", *h));
  EXPECT_FALSE(CheckPassword("correct hors", *h));
  EXPECT_FALSE(CheckPassword("", *h));
  // Salted: the same password hashes differently each time.
  EXPECT_NE(*h, *HashPassword("correct horse"));
}

TEST(Password, SeventyTwoBytesIsTheLimit) {
  std::string at(72, 'a');
  auto h = HashPassword(at);
  BRL_ASSERT_OK(h);
  EXPECT_TRUE(CheckPassword(at, *h));
  // bcrypt would treat the 73-byte text as the 72-byte one; it never matches here.
  EXPECT_FALSE(CheckPassword(at + "b", *h));
  auto over = HashPassword(at + "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrKind::Invalid);
  // The message must not echo the password; a run of a's in it would show that it does.
  EXPECT_EQ(over.error().message().find("aaaa"), std::string::npos);
}

TEST(Password, MalformedHashNeverMatches) {
  // The password equals the second stored text, so a plain comparison of the two would wrongly
  // pass here.
  for (const char* h : {"", "plain", "*0", "$2b$10$short"}) EXPECT_FALSE(CheckPassword("plain", h)) << h;
  EXPECT_FALSE(HashPassword(""));
}

TEST(Password, GeneratedPasswords) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto p = GeneratePassword(20);
    BRL_ASSERT_OK(p);
    EXPECT_EQ(p->size(), 20u);
    for (char c : *p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    seen.insert(*p);
  }
  // A set drops repeats, so twenty entries mean twenty different passwords.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace brl::db
