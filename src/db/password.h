#pragma once
// bcrypt password hashes (libxcrypt, "$2b$", cost 10).
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::db {

// bcrypt only looks at the first 72 bytes; longer passwords are refused
// instead of being silently cut.
inline constexpr size_t kMaxPasswordBytes = 72;
inline constexpr int kBcryptCost = 10;

// The bcrypt hash of password (Invalid error when empty, longer than 72 bytes
// or holding a NUL byte). The error never contains the password.
Result<std::string> HashPassword(std::string_view password);

// True when password matches the stored bcrypt hash. Overlong passwords and
// malformed hashes never match.
bool CheckPassword(std::string_view password, std::string_view hash);

// A random password of n letters and digits from the system's random source.
Result<std::string> GeneratePassword(size_t n = 20);

}  // namespace brl::db
