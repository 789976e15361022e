#pragma once
// The user accounts.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/database.h"
#include "models/settings.h"

namespace brl::repo {

// Any thread, errors as in registry.h.
class UserRepo {
 public:
  // Over db; opens nothing.
  explicit UserRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Inserts u (its ID ignored); a user name already taken fails (UNIQUE, Other).
  Status Create(const models::User& u) const;
  // Name, user name and role only.
  Status Update(const models::User& u) const;
  // Also raises the account's password version, which ends its other sessions.
  Status UpdatePassword(int64_t id, std::string_view hash) const;
  // An unknown id is no error.
  Status Delete(int64_t id) const;
  Result<std::vector<models::User>> GetAll() const;  // ascending id
  // None and no error when missing.
  Result<std::optional<models::User>> GetByID(int64_t id) const;
  Result<std::optional<models::User>> GetByUsername(std::string_view username) const;  // exact, case-sensitive
  // Sets last_logged_in to the current local time.
  Status UpdateLoginTime(std::string_view username) const;
};

}  // namespace brl::repo
