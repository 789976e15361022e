/*
 * Checks the store for user accounts: creating, finding, changing and deleting them, and recording
 * logins. Lookups give a result with an optional inside, which keeps a failed query apart from a
 * user who doesn't exist. The update methods each write their own columns, so the tests change one
 * thing and confirm that the rest stayed. The last test fixes how NULLs and unreadable times in a
 * row are handled.
 */
#include "repo/user_repo.h"

#include "common/timefmt.h"
#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::UserRepo;

using UserRepoTest = brl::testing::DBTest;

TEST_F(UserRepoTest, CreateAndRead) {
  UserRepo r(db_);
  auto all = r.GetAll();
  BRL_ASSERT_OK(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].Username, "admin");
  EXPECT_EQ((*all)[0].Role, "admin");
  EXPECT_FALSE((*all)[0].LastLoggedOut.IsZero());  // the insertion time

  User u;
  u.Name = "Ann";
  u.Username = "ann";
  u.PasswordHash = "$2b$10$hash";
  u.Role = "user";
  BRL_ASSERT_OK(r.Create(u));
  // An unset time is stored as the text of year 1 and not as NULL. It reads back as a zero time,
  // meaning no login yet.
  EXPECT_EQ(Scalar("SELECT last_logged_in FROM users WHERE username = 'ann'"), "0001-01-01 00:00:00 +0000 UTC");
  auto ann = r.GetByUsername("ann");
  // The first test says that the query worked, the second that a row was found. Both must hold
  // before the double dereference below.
  ASSERT_TRUE(ann && ann->has_value());
  EXPECT_TRUE((*ann)->LastLoggedIn.IsZero());
  EXPECT_TRUE((*ann)->LastLoggedOut.IsZero());
  EXPECT_EQ((*ann)->PasswordHash, "$2b$10$hash");
  auto byId = r.GetByID((*ann)->ID);
  ASSERT_TRUE(byId && byId->has_value());
  EXPECT_EQ((*byId)->Name, "Ann");

  // User names are matched by exact case. No match is a success with an empty optional, not an
  // error.
  auto upper = r.GetByUsername("Ann");
  BRL_ASSERT_OK(upper);
  EXPECT_FALSE(upper->has_value());
  auto missing = r.GetByID(999);
  BRL_ASSERT_OK(missing);
  EXPECT_FALSE(missing->has_value());

  EXPECT_FALSE(r.Create(u));  // the user name is taken
  User v = **ann;
  // Renaming to a name that another account holds is refused, just like creating a duplicate.
  v.Username = "admin";
  EXPECT_FALSE(r.Update(v));
}

TEST_F(UserRepoTest, UpdatesTouchOnlyTheirColumns) {
  UserRepo r(db_);
  User u{0, "Bob", "bob", "h1", {}, {}, "user"};
  BRL_ASSERT_OK(r.Create(u));
  User b = **r.GetByUsername("bob");
  b.Name = "Robert";
  b.Role = "admin";
  // Update must not write this. The stored hash stays "h1" until UpdatePassword replaces it, which
  // in turn leaves the name alone.
  b.PasswordHash = "ignored";
  BRL_ASSERT_OK(r.Update(b));
  User after = **r.GetByID(b.ID);
  EXPECT_EQ(after.Name, "Robert");
  EXPECT_EQ(after.Role, "admin");
  EXPECT_EQ(after.PasswordHash, "h1");
  BRL_ASSERT_OK(r.UpdatePassword(b.ID, "h2"));
  after = **r.GetByID(b.ID);
  EXPECT_EQ(after.PasswordHash, "h2");
  EXPECT_EQ(after.Name, "Robert");
  timefmt::Time before = timefmt::Time::Now();
  BRL_ASSERT_OK(r.UpdateLoginTime("bob"));
  after = **r.GetByID(b.ID);
  // The lower bound sits one second before the call, so a recorded time that is slightly early
  // still passes.
  EXPECT_FALSE(after.LastLoggedIn.Before(before.Add(std::chrono::seconds(-1))));
  EXPECT_TRUE(after.LastLoggedOut.IsZero());
  std::string stored = Scalar("SELECT last_logged_in FROM users WHERE username = 'bob'");
  // Formatting the time that was read gives the stored text again, so nothing is lost between
  // column and object.
  EXPECT_EQ(stored, timefmt::FormatStored(after.LastLoggedIn));
  // An unknown user name here, and the second delete of the same id below, both succeed without
  // doing anything.
  BRL_ASSERT_OK(r.UpdateLoginTime("nobody"));
  BRL_ASSERT_OK(r.Delete(b.ID));
  BRL_ASSERT_OK(r.Delete(b.ID));
  EXPECT_FALSE(r.GetByID(b.ID)->has_value());
}

TEST_F(UserRepoTest, NullsFailAndBadTimesReadZero) {
  UserRepo r(db_);
  // Text that isn't a time reads as zero, so a damaged login time doesn't lock the account out of
  // lookups.
  Exec("UPDATE users SET last_logged_in = 'whenever'");
  auto a = r.GetByUsername("admin");
  ASSERT_TRUE(a && a->has_value()) << (a ? "" : a.error().message());
  EXPECT_TRUE((*a)->LastLoggedIn.IsZero());
  // A NULL name fails the lookup of this user, and also the full listing, although the admin row
  // is still readable.
  Exec("INSERT INTO users (name, username, password_hash, role) VALUES (NULL, 'x', 'h', 'user')");
  auto x = r.GetByUsername("x");
  ASSERT_FALSE(x);
  EXPECT_FALSE(r.GetAll());
  // The name is repaired, so it can't cause the next failure. The logout time is now NULL, and the
  // row still can't be read.
  Exec("UPDATE users SET name = 'X', last_logged_out = NULL WHERE username = 'x'");
  EXPECT_FALSE(r.GetByUsername("x"));
}
