// The "/users" group and the gate's per-request read of the account.
#include <gtest/gtest.h>

#include <regex>

#include "admin_fixture.h"

namespace brl::testing {
namespace {

using UsersRoutes = AdminWebTest;

// Looks an account up by user name. A failed query and a missing account both come back as an
// empty optional, so tests that dereference the result at once rely on the account being there.
std::optional<models::User> ByName(repo::UserRepo users, const std::string& name) {
  auto u = users.GetByUsername(name);
  return u && *u ? **u : std::optional<models::User>{};
}

TEST_F(UsersRoutes, OrdinaryUsersAreRefusedEverywhereAndChangeNothing) {
  const std::string uma = SignIn("uma", "user-pw");
  // SignIn returns an empty string when the sign-in is refused. Going on with one would test a
  // missing session instead of an ordinary user's.
  ASSERT_FALSE(uma.empty());
  const auto before = Users().GetAll()->size();
  const std::string id = std::to_string(ByName(Users(), "uma")->ID);
  struct Case {
    const char* method;
    std::string path;
  };
  // Both methods are tried on each form path, since a guard on the page alone would leave the POST
  // open. The edit case uses uma's own id with role admin in the form, so it is an attempt to
  // promote oneself.
  for (const auto& c : {Case{"GET", "/users"}, Case{"GET", "/users/create"}, Case{"POST", "/users/create"},
                        Case{"GET", "/users/edit/" + id}, Case{"POST", "/users/edit/" + id},
                        Case{"GET", "/users/delete/1"}, Case{"POST", "/users/delete/1"}}) {
    auto r = std::string(c.method) == "GET"
                 ? Get(c.path, uma)
                 : Post(c.path, {{"name", "x"}, {"username", "mallory"}, {"password", "pw"}, {"role", "admin"}}, uma);
    EXPECT_EQ(r.status, 403) << c.method << " " << c.path;
    EXPECT_EQ(r.body, "Access denied\n") << c.path;
  }
  // The 403 alone does not prove that nothing ran. The count shows a created or deleted account,
  // the role shows a self-promotion, and the last check shows that the administrator is still
  // there.
  EXPECT_EQ(Users().GetAll()->size(), before);
  EXPECT_EQ(ByName(Users(), "uma")->Role, "user");
  EXPECT_TRUE(ByName(Users(), "admin"));
}

TEST_F(UsersRoutes, PasswordsUpTo72BytesAreAccepted) {
  const std::string pw72(72, 'p');
  auto r = Post("/users/create", {{"name", "Nia"}, {"username", "nia"}, {"password", pw72}, {"role", "user"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("HX-Redirect"), "/users");
  EXPECT_EQ(r.body, "");
  // Signing in with the same 72 bytes shows that the stored password is usable at the limit, not
  // merely that the form was accepted.
  EXPECT_FALSE(SignIn("nia", pw72).empty());
  const auto before = Users().GetAll()->size();
  // One byte past the limit, and no password at all. An empty password is an error when creating,
  // although on an edit it means that the current one is kept.
  for (const std::string& bad : {std::string(73, 'p'), std::string()}) {
    auto b = Post("/users/create", {{"name", "Bad"}, {"username", "bad"}, {"password", bad}, {"role", "user"}});
    EXPECT_EQ(b.status, 400) << bad.size();
    EXPECT_NE(b.body.find("password"), std::string::npos) << b.body;
  }
  EXPECT_EQ(Users().GetAll()->size(), before);
  EXPECT_FALSE(ByName(Users(), "bad"));
  // A refused new password on edit changes nothing either.
  const std::string nia = std::to_string(ByName(Users(), "nia")->ID);
  // The form changes the name together with a password that is too long. The name must still be
  // Nia afterwards, so the password has to be checked before any part of the edit is stored.
  auto e = Post("/users/edit/" + nia,
                {{"name", "Renamed"}, {"username", "nia"}, {"password", std::string(73, 'q')}, {"role", "user"}});
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(ByName(Users(), "nia")->Name, "Nia");
}

// Counted in characters; the default administrator's password (set before
// the rule) still signs in. The page says why it refused.
TEST_F(UsersRoutes, NewPasswordsHaveAtLeast8Characters) {
  const std::string uma = std::to_string(ByName(Users(), "uma")->ID);
  // Each \xC3\xA9 pair is one UTF-8 character of two bytes. Seven pairs are 14 bytes and still
  // refused, eight pairs are accepted; a check that counted bytes would let the seven through.
  struct Case {
    std::string password;
    int status;
  } cases[] = {{"1234567", 400},
               {"a", 400},
               {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 400},
               {"12345678", 200},
               {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 200}};
  // Goes up only when an account was made, so the refused cases share a name with the next
  // accepted one: the first four cases all use pw0 and the last uses pw1. A refused create that
  // stored its account anyway would make the later create collide.
  int made = 0;
  std::string umaPassword = "user-pw";  // set before the rule, and shorter
  for (const auto& c : cases) {
    const std::string name = "pw" + std::to_string(made);
    auto create =
        Post("/users/create", {{"name", "P"}, {"username", name}, {"password", c.password}, {"role", "user"}});
    EXPECT_EQ(create.status, c.status) << c.password;
    // The same password goes through the edit form as well, so creating and editing are held to
    // one rule.
    auto edit =
        Post("/users/edit/" + uma, {{"name", "Uma"}, {"username", "uma"}, {"password", c.password}, {"role", "user"}});
    EXPECT_EQ(edit.status, c.status) << c.password;
    if (c.status == 400) {
      EXPECT_EQ(create.body, "The password must be at least 8 characters\n");
      // The refusal is sent twice: as plain text in the body, and as a notify event in the
      // HX-Trigger header, which htmx raises in the page. The two texts must stay the same apart
      // from the body's line break.
      EXPECT_EQ(create.headers.Get("HX-Trigger"),
                "{\"notify\":{\"message\":\"The password must be at least 8 characters\",\"success\":false}}");
      EXPECT_FALSE(ByName(Users(), name)) << c.password;
      EXPECT_FALSE(SignIn("uma", umaPassword).empty()) << "a refused edit changed the password";
    } else {
      EXPECT_FALSE(SignIn(name, c.password).empty()) << c.password;
      EXPECT_FALSE(SignIn("uma", c.password).empty()) << c.password;
      // Remembers the password that now works for uma, so that a refused case after an accepted
      // one would be checked against the right one.
      umaPassword = c.password;
      ++made;
    }
  }
  EXPECT_FALSE(SignIn("admin", "admin-pw").empty());
}

TEST_F(UsersRoutes, DuplicateUserNamesAreRefused) {
  // The password has 8 characters and so passes the length rule, which leaves the taken user name
  // as the reason for the refusal.
  auto r = Post("/users/create", {{"name", "Other"}, {"username", "uma"}, {"password", "other-pw"}, {"role", "user"}});
  EXPECT_EQ(r.status, 500);
  // The database's uniqueness constraint does the refusing, and its error text reaches the
  // response body; hence status 500 and not 400.
  EXPECT_NE(r.body.find("UNIQUE"), std::string::npos) << r.body;
  int n = 0;
  auto all = Users().GetAll();
  // Counts over the whole list because a lookup by name yields a single account and would hide a
  // second one. Each comparison adds 0 or 1.
  for (const auto& u : *all) n += u.Username == "uma";
  EXPECT_EQ(n, 1);
}

TEST_F(UsersRoutes, DeletingYourselfIsRefused) {
  // Requests made without a session argument run as the fixture's administrator, so this id is the
  // requester's own.
  const std::string self = std::to_string(ByName(Users(), "admin")->ID);
  auto r = Post("/users/delete/" + self, {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Cannot delete yourself\n");
  EXPECT_TRUE(ByName(Users(), "admin"));
  auto unknown = Post("/users/delete/9999", {});
  // An id without an account deletes nothing and is no error.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.headers.Get("HX-Redirect"), "/users");
  // An id that is not a number gets the same 404 and text as a number without an account.
  for (const char* p : {"/users/edit/9999", "/users/delete/9999", "/users/edit/abc"}) {
    EXPECT_EQ(Get(p).status, 404) << p;
    EXPECT_EQ(Get(p).body, "User not found\n") << p;
  }
  // Unlike deleting, editing an unknown id is reported. The form also lacks a user name and a
  // role, yet the answer is about the missing account.
  EXPECT_EQ(Post("/users/edit/9999", {{"name", "x"}}).body, "User not found\n");
}

TEST_F(UsersRoutes, TheNewUserFormPreselectsUserAndEditingKeepsTheRole) {
  auto fresh = Get("/users/create");
  ASSERT_EQ(fresh.status, 200);
  // The two options are matched as one string, which pins down their order and that only User
  // carries the selected mark.
  EXPECT_NE(fresh.body.find(R"(<option value="admin">Admin</option><option value="user" selected>User</option>)"),
            std::string::npos)
      << fresh.body;
  // Posted as the form stands, the account is a plain user.
  ASSERT_EQ(Post("/users/create", {{"name", "Pip"}, {"username", "pip"}, {"password", "pip-pass-1"}, {"role", "user"}})
                .status,
            200);
  EXPECT_EQ(ByName(Users(), "pip")->Role, "user");
  const std::string adminID = std::to_string(ByName(Users(), "admin")->ID);
  auto edit = Get("/users/edit/" + adminID);
  ASSERT_EQ(edit.status, 200);
  // The dialog must preselect the stored role. If it stood on User, saving an administrator's form
  // untouched would demote the account.
  EXPECT_NE(edit.body.find(R"(<option value="admin" selected>Admin</option><option value="user">User</option>)"),
            std::string::npos)
      << edit.body;
}

TEST_F(UsersRoutes, TheListShowsSignInTimes) {
  ASSERT_EQ(
      Post("/users/create", {{"name", "Ola"}, {"username", "ola"}, {"password", "ola-password"}, {"role", "user"}})
          .status,
      200);
  const std::string id = std::to_string(ByName(Users(), "ola")->ID);
  auto page = Get("/users");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>View Users - Brindlow</title>"), std::string::npos);
  // The closing quote belongs to the search text: without it, the row of id 1 would also match
  // that of id 12.
  const std::string rowStart = "<tr id=\"user-" + id + "\"";
  // Cuts one account's row out of the page, so that a cell in another row cannot satisfy a check.
  // A missing row gives an empty string, which fails the checks that follow instead of making
  // substr throw.
  auto row = [&](const std::string& body) {
    size_t p = body.find(rowStart);
    return p == std::string::npos ? std::string() : body.substr(p, body.find("</tr>", p) - p);
  };
  EXPECT_NE(row(page.body).find("<td class=\"last-in px-4 py-3\">Never</td>"), std::string::npos) << row(page.body);
  EXPECT_NE(row(page.body).find("<td class=\"last-out px-4 py-3\">N/A</td>"), std::string::npos);
  ASSERT_FALSE(SignIn("ola", "ola-password").empty());
  const std::string after = row(Get("/users").body);
  // Only the shape of the time is matched, for instance 01-02-2030 - 09:05, so the result does not
  // depend on the clock.
  EXPECT_TRUE(std::regex_search(after, std::regex(R"(<td class="last-in px-4 py-3">\d\d-\d\d-\d{4} - \d\d:\d\d</td>)")))
      << after;
  // Signing in fills the last-in cell alone; last-out stays at N/A.
  EXPECT_NE(after.find("<td class=\"last-out px-4 py-3\">N/A</td>"), std::string::npos);
}

TEST_F(UsersRoutes, EditingKeepsOrReplacesThePassword) {
  const std::string id = std::to_string(ByName(Users(), "uma")->ID);
  auto dialog = Get("/users/edit/" + id);
  EXPECT_NE(dialog.body.find("Edit User: uma"), std::string::npos);
  EXPECT_NE(dialog.body.find("New Password (leave blank to keep current)"), std::string::npos);
  ASSERT_EQ(
      Post("/users/edit/" + id, {{"name", "Uma B"}, {"username", "uma"}, {"password", ""}, {"role", "user"}}).status,
      200);
  EXPECT_EQ(ByName(Users(), "uma")->Name, "Uma B");
  // The blank password field was posted along with a new name: the name changed and the old
  // password still signs in.
  EXPECT_FALSE(SignIn("uma", "user-pw").empty());
  ASSERT_EQ(Post("/users/edit/" + id,
                 {{"name", "Uma B"}, {"username", "uma"}, {"password", "new-password"}, {"role", "user"}})
                .status,
            200);
  EXPECT_TRUE(SignIn("uma", "user-pw").empty());
  EXPECT_FALSE(SignIn("uma", "new-password").empty());
}

TEST_F(UsersRoutes, TheGateReadsTheAccountOnEveryRequest) {
  // A second administrator, signed in elsewhere.
  ASSERT_EQ(Post("/users/create", {{"name", "Bo"}, {"username", "bo"}, {"password", "bo-password"}, {"role", "admin"}})
                .status,
            200);
  const std::string bo = SignIn("bo", "bo-password");
  ASSERT_FALSE(bo.empty());
  const std::string boID = std::to_string(ByName(Users(), "bo")->ID);
  // Shows that the session has administrator rights first; otherwise the 403 further down would
  // prove nothing about the demotion.
  EXPECT_EQ(Get("/users", bo).status, 200);
  // Demoted: refused at once.
  ASSERT_EQ(Post("/users/edit/" + boID, {{"name", "Bo"}, {"username", "bo"}, {"role", "user"}}).status, 200);
  // The same session is used again without a new sign-in, so the role must come from the stored
  // account and not from what was true when the session began.
  auto demoted = Get("/users", bo);
  EXPECT_EQ(demoted.status, 403);
  // The demoted account is still signed in: a page open to ordinary users answers 200. The edit
  // carried no password field, which leaves the session alone.
  EXPECT_EQ(Get("/settings", bo).status, 200);
  // Deleted: the next request is sent to the sign-in page.
  ASSERT_EQ(Post("/users/delete/" + boID, {}).status, 200);
  auto gone = Get("/settings", bo);
  EXPECT_EQ(gone.status, 302);
  EXPECT_EQ(gone.headers.Get("Location"), "/login");
  EXPECT_EQ(Get("/settings", bo).status, 302);
}

// A new password ends every other session of the account at its next
// request, whoever set it; the administrator who changes their own keeps the
// session that did it. A change without a new password ends none.
TEST_F(UsersRoutes, APasswordChangeEndsTheAccountsOtherSessions) {
  const std::string umaID = std::to_string(ByName(Users(), "uma")->ID);
  // Two separate sign-ins to one account, so that ending just one of its sessions would be
  // noticed.
  const std::string tablet = SignIn("uma", "user-pw"), desk = SignIn("uma", "user-pw");
  ASSERT_FALSE(tablet.empty());
  ASSERT_FALSE(desk.empty());
  ASSERT_EQ(
      Post("/users/edit/" + umaID, {{"name", "Uma B"}, {"username", "uma"}, {"password", ""}, {"role", "user"}}).status,
      200);
  // Checked before the real password change: an edit with a blank password must leave the session
  // working.
  EXPECT_EQ(Get("/settings", tablet).status, 200);
  ASSERT_EQ(Post("/users/edit/" + umaID,
                 {{"name", "Uma B"}, {"username", "uma"}, {"password", "changed-password"}, {"role", "user"}})
                .status,
            200);
  for (const auto& s : {tablet, desk}) {
    auto r = Get("/settings", s);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.headers.Get("Location"), "/login");
    EXPECT_EQ(Get("/settings", s).status, 302) << "the session is gone, not only refused once";
  }
  // The administrator who changed it is not touched; the new password opens a new session.
  EXPECT_EQ(Get("/users", admin).status, 200);
  const std::string fresh = SignIn("uma", "changed-password");
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(Get("/settings", fresh).status, 200);

  // The administrator's own change: the session that made it stays, the other one ends.
  const std::string elsewhere = SignIn("admin", "admin-pw");
  ASSERT_FALSE(elsewhere.empty());
  const std::string adminID = std::to_string(ByName(Users(), "admin")->ID);
  ASSERT_EQ(Post("/users/edit/" + adminID,
                 {{"name", "Admin"}, {"username", "admin"}, {"password", "admin-new-pw"}, {"role", "admin"}})
                .status,
            200);
  EXPECT_EQ(Get("/users", admin).status, 200);
  // Asked a second time so that a session surviving for just one request after the change would be
  // caught.
  EXPECT_EQ(Get("/users", admin).status, 200);
  EXPECT_EQ(Get("/users", elsewhere).status, 302);
  EXPECT_EQ(Get("/settings", fresh).status, 200) << "another account's session stays";
  // Both stand at 1 although uma was edited twice: the edit with the blank password did not raise
  // the number.
  EXPECT_EQ(ByName(Users(), "admin")->PasswordVersion, 1);
  EXPECT_EQ(ByName(Users(), "uma")->PasswordVersion, 1);
}

// An event stream opened before its session ended (a new password, a
// sign-out, the account removed) ends at its next message, sending nothing
// more; the streams of sessions still signed in go on.
TEST_F(UsersRoutes, AnOpenStreamEndsWithItsSession) {
  ASSERT_EQ(
      Post("/users/create", {{"name", "Bo"}, {"username", "bo"}, {"password", "bo-password"}, {"role", "user"}}).status,
      200);
  const std::string umaID = std::to_string(ByName(Users(), "uma")->ID),
                    boID = std::to_string(ByName(Users(), "bo")->ID);
  const std::string changed = SignIn("uma", "user-pw"), out = SignIn("uma", "user-pw"),
                    removed = SignIn("bo", "bo-password");
  for (const auto& s : {changed, out, removed}) ASSERT_FALSE(s.empty());
  auto kept = OpenStream(admin);
  std::vector<std::unique_ptr<Client>> ending;
  // The order here, changed, out, removed, is also the order of the snapshots and of the reasons
  // below, which are matched by index.
  for (const auto& s : {changed, out, removed}) ending.push_back(OpenStream(s));
  // A blank line ends a server-sent event, so each stream has its first message before anything
  // else happens. Without this wait, the snapshots could be taken too early and differ later for
  // no real reason.
  ASSERT_TRUE(WaitPayload(*kept, "\n\n"));
  for (auto& c : ending) ASSERT_TRUE(WaitPayload(*c, "\n\n"));
  const std::vector<std::string> before = {Payload(*ending[0]), Payload(*ending[1]), Payload(*ending[2])};

  ASSERT_EQ(Post("/users/edit/" + umaID,
                 {{"name", "Uma"}, {"username", "uma"}, {"password", "changed-password"}, {"role", "user"}})
                .status,
            200);
  ASSERT_EQ(Req("POST", "/logout", CookieHeader(out))->status, 302);
  ASSERT_EQ(Post("/users/delete/" + boID, {}).status, 200);

  models::GlobalSystemStatus s;
  s.TotalQueued = 3;
  // The ended streams close when the next message is due, so a broadcast is needed to bring that
  // about.
  server::BroadcastSystemStatus(s);
  EXPECT_TRUE(WaitPayload(*kept, R"("totalQueued":3,)")) << Payload(*kept);
  const char* why[] = {"a new password", "a sign-out", "the account removed"};
  for (size_t i = 0; i < ending.size(); ++i) {
    // The zero-length chunk closes a chunked HTTP response, so its arrival shows that the server
    // finished the stream properly.
    EXPECT_TRUE(ending[i]->WaitFor("0\r\n\r\n")) << why[i] << ": the stream did not end: " << Payload(*ending[i]);
    // An unchanged payload means that the broadcast which ended the stream was not itself
    // delivered on it.
    EXPECT_EQ(Payload(*ending[i]), before[i]) << why[i] << ": a message was sent after the session ended";
  }
  // The stream that stays goes on receiving.
  s.TotalQueued = 4;
  // The count differs from the first broadcast because the payload already holds the message with
  // 3; only a new delivery can supply the 4.
  server::BroadcastSystemStatus(s);
  EXPECT_TRUE(WaitPayload(*kept, R"("totalQueued":4,)")) << Payload(*kept);
}

}  // namespace
}  // namespace brl::testing
