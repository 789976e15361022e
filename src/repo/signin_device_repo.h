#pragma once
// The devices that signed in as an account, by the SHA-256 of their cookie:
// what lets a desk's browser past a flood of others' failed tries, across
// restarts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/database.h"

namespace brl::repo {

// Any thread, errors as in registry.h.
class SignInDeviceRepo {
 public:
  // Over db; opens nothing.
  explicit SignInDeviceRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Keeps the device until expiresAt (Unix seconds), and of the account's
  // devices the newest keep only (the oldest forgotten first); what has
  // expired by now goes too.
  Status Add(std::string_view tokenHash, std::string_view account, int64_t now, int64_t expiresAt, size_t keep) const;
  // The account the device signed in as, when it has not expired by now; none otherwise.
  Result<std::optional<std::string>> AccountOf(std::string_view tokenHash, int64_t now) const;
  // Forgets the device; an unknown one is no error.
  Status Remove(std::string_view tokenHash) const;
};

}  // namespace brl::repo
