#pragma once
// Secrets: bytes from the system's random source, random tokens, and a
// comparison whose time does not depend on where two secrets differ.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::secure {

// Fills buf with n bytes from getrandom(2); an IO error when the source fails.
Status FillRandom(void* buf, size_t n);

// bytes random bytes as URL-safe base64 without padding (43 characters for 32).
Result<std::string> RandomToken(size_t bytes = 32);

// The SHA-256 of data as 64 lower-case hex digits: how a secret is kept
// where a copy of the store must not open anything (a device's token).
std::string Sha256Hex(std::string_view data);

// True when a and b are equal; the time taken depends on their lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace brl::secure
