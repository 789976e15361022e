#include "repo/user_repo.h"

#include "common/timefmt.h"
#include "repo/scan.h"

namespace brl::repo {

using models::User;

namespace {

constexpr std::string_view kUserColumns =
    "SELECT id, name, username, password_hash, last_logged_in, last_logged_out, role FROM users";

Result<User> ScanUser(const db::Row& r) {
  User u;
  auto id = scan::Int(r, 0);
  if (!id) return Fail(id.error());
  u.ID = *id;
  std::string* texts[] = {&u.Name, &u.Username, &u.PasswordHash};
  for (int i = 0; i < 3; ++i) {
    auto t = scan::Text(r, 1 + i);
    if (!t) return Fail(t.error());
    *texts[i] = std::move(*t);
  }
  // A NULL time fails the read; a text that is no time reads as the zero time.
  auto in = scan::Time(r, 4, scan::TimeRule::NullFails);
  if (!in) return Fail(in.error());
  u.LastLoggedIn = *in;
  auto out = scan::Time(r, 5, scan::TimeRule::NullFails);
  if (!out) return Fail(out.error());
  u.LastLoggedOut = *out;
  auto role = scan::Text(r, 6);
  if (!role) return Fail(role.error());
  u.Role = std::move(*role);
  return u;
}

Result<std::optional<User>> OneUser(const db::DB& db, std::string_view clause, const db::Args& args) {
  std::optional<User> out;
  auto st = db->QueryRow(std::string(kUserColumns) + std::string(clause), args, [&](const db::Row& r) -> Status {
    auto u = ScanUser(r);
    if (!u) return Fail(u.error());
    out = std::move(*u);
    return Ok();
  });
  if (!st) {
    if (IsNotFound(st.error())) return std::optional<User>{};
    return Fail(st.error());
  }
  return out;
}

}  // namespace

Status UserRepo::Create(const User& u) const {
  return scan::Exec(DB,
              "INSERT INTO users (name, username, password_hash, last_logged_in, last_logged_out, role) VALUES (?, ?, "
              "?, ?, ?, ?)",
              {u.Name, u.Username, u.PasswordHash, timefmt::FormatStored(u.LastLoggedIn),
               timefmt::FormatStored(u.LastLoggedOut), u.Role});
}

Status UserRepo::Update(const User& u) const {
  return scan::Exec(DB, "UPDATE users SET name = ?, username = ?, role = ? WHERE id = ?", {u.Name, u.Username, u.Role, u.ID});
}

Status UserRepo::UpdatePassword(int64_t id, std::string_view hash) const {
  return scan::Exec(DB, "UPDATE users SET password_hash = ? WHERE id = ?", {hash, id});
}

Status UserRepo::Delete(int64_t id) const { return scan::Exec(DB, "DELETE FROM users WHERE id = ?", {id}); }

Result<std::vector<User>> UserRepo::GetAll() const {
  std::vector<User> out;
  auto st = DB->Query(std::string(kUserColumns), {}, [&](const db::Row& r) -> Status {
    auto u = ScanUser(r);
    if (!u) return Fail(u.error());
    out.push_back(std::move(*u));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<std::optional<User>> UserRepo::GetByID(int64_t id) const { return OneUser(DB, " WHERE id = ?", {id}); }

Result<std::optional<User>> UserRepo::GetByUsername(std::string_view username) const {
  return OneUser(DB, " WHERE username = ?", {username});
}

Status UserRepo::UpdateLoginTime(std::string_view username) const {
  return scan::Exec(DB, "UPDATE users SET last_logged_in = ? WHERE username = ?",
              {timefmt::FormatStored(timefmt::Time::Now()), username});
}

}  // namespace brl::repo
