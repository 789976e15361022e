/*
 * Reads and writes the user accounts with single SQL statements. Every read goes through one
 * column list and one row scanner, so the lists and single lookups fill a User alike. Writes are
 * split by purpose: a profile edit leaves the password hash and its version alone.
 */
#include "repo/user_repo.h"

#include "common/timefmt.h"
#include "repo/scan.h"

namespace brl::repo {

using models::User;

namespace {

// ScanUser reads these by position, 0 to 7, so a column added or moved here needs the same change
// there.
constexpr std::string_view kUserColumns =
    "SELECT id, name, username, password_hash, last_logged_in, last_logged_out, role, password_version FROM users";

Result<User> ScanUser(const db::Row& r) {
  User u;
  BRL_ASSIGN_OR_RETURN(u.ID, scan::Int(r, 0));
  std::string* texts[] = {&u.Name, &u.Username, &u.PasswordHash};
  // Columns 1 to 3 follow the order of texts: i = 1 reads column 2 into Username.
  for (int i = 0; i < 3; ++i) {
    BRL_ASSIGN_OR_RETURN(*texts[i], scan::Text(r, 1 + i));
  }
  // A NULL time fails the read; a text that is no time reads as the zero time.
  BRL_ASSIGN_OR_RETURN(u.LastLoggedIn, scan::Time(r, 4, scan::TimeRule::NullFails));
  BRL_ASSIGN_OR_RETURN(u.LastLoggedOut, scan::Time(r, 5, scan::TimeRule::NullFails));
  BRL_ASSIGN_OR_RETURN(u.Role, scan::Text(r, 6));
  BRL_ASSIGN_OR_RETURN(u.PasswordVersion, scan::Int(r, 7));
  return u;
}

// The clause is joined on as it stands, so it must begin with a space and leave its values to the
// ? marks bound from args.
Result<std::optional<User>> OneUser(const db::DB& db, std::string_view clause, const db::Args& args) {
  return scan::Optional<User>(db, std::string(kUserColumns) + std::string(clause), args, ScanUser);
}

}  // namespace

// The password version is not written, so the value in u is ignored and the table decides the
// first one.
Status UserRepo::Create(const User& u) const {
  return scan::Exec(
      DB,
      "INSERT INTO users (name, username, password_hash, last_logged_in, last_logged_out, role) VALUES (?, ?, "
      "?, ?, ?, ?)",
      {u.Name, u.Username, u.PasswordHash, timefmt::FormatStored(u.LastLoggedIn),
       timefmt::FormatStored(u.LastLoggedOut), u.Role});
}

Status UserRepo::Update(const User& u) const {
  return scan::Exec(DB, "UPDATE users SET name = ?, username = ?, role = ? WHERE id = ?",
                    {u.Name, u.Username, u.Role, u.ID});
}

Status UserRepo::UpdatePassword(int64_t id, std::string_view hash) const {
  // Hash and version change in one statement, so no reader sees one without the other. A session
  // that stored version 4 stops matching once the row holds 5.
  return scan::Exec(DB, "UPDATE users SET password_hash = ?, password_version = password_version + 1 WHERE id = ?",
                    {hash, id});
}

Status UserRepo::Delete(int64_t id) const { return scan::Exec(DB, "DELETE FROM users WHERE id = ?", {id}); }

Result<std::vector<User>> UserRepo::GetAll() const {
  std::vector<User> out;
  BRL_TRY(DB->Query(std::string(kUserColumns), {}, [&](const db::Row& r) -> Status {
    // A row that cannot be scanned returns its error here instead of being skipped.
    BRL_ASSIGN_OR_RETURN(auto u, ScanUser(r));
    out.push_back(std::move(u));
    return Ok();
  }));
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
