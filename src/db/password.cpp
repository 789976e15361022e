/*
 * Hashes and checks passwords with bcrypt through libxcrypt, and generates random ones. Hashing
 * and checking both work on a NUL-terminated copy and a heap-held CryptData, and wipe both after
 * use. The stored string carries its own cost and salt, so checking needs nothing else.
 */
#include "db/password.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/secure.h"

namespace brl::db {

namespace {

// crypt_data is 32 KiB: keep it off the stack, zeroed as libxcrypt requires,
// and wipe it afterwards because it held the password.
struct CryptData {
  std::unique_ptr<crypt_data> d{new crypt_data{}};
  CryptData() { std::memset(d.get(), 0, sizeof(crypt_data)); }
  ~CryptData() { explicit_bzero(d.get(), sizeof(crypt_data)); }
};

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.empty()) return Fail("password is empty", ErrKind::Invalid);
  if (password.size() > kMaxPasswordBytes) return Fail("password is longer than 72 bytes", ErrKind::Invalid);
  // crypt_rn reads a C string, so "ab", NUL, "cd" would be hashed as just "ab".
  if (password.find('\0') != std::string_view::npos) return Fail("password contains a NUL byte", ErrKind::Invalid);

  char rbytes[16];
  BRL_TRY(secure::FillRandom(rbytes, sizeof rbytes));
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, rbytes, sizeof rbytes, salt, sizeof salt))
    return Fail(std::string("failed to generate bcrypt salt: ") + std::strerror(errno));

  std::string pw(password);
  CryptData cd;
  const char* out = crypt_rn(pw.c_str(), salt, cd.d.get(), sizeof(crypt_data));
  explicit_bzero(pw.data(), pw.size());
  // libxcrypt signals failure with a null pointer or a string starting with '*', which no valid
  // hash does.
  if (!out || out[0] == '*') return Fail("failed to hash password");
  return std::string(out);
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) return false;
  // Seven characters is the length of "$2b$10$", the part before the salt.
  if (hash.size() < 7 || hash[0] != '$' || hash.find('\0') != std::string_view::npos) return false;
  std::string pw(password), h(hash);
  CryptData cd;
  // The stored hash serves as the setting: its cost and salt are reused, so hashes made with
  // another cost still verify.
  const char* out = crypt_rn(pw.c_str(), h.c_str(), cd.d.get(), sizeof(crypt_data));
  explicit_bzero(pw.data(), pw.size());
  if (!out || out[0] == '*') return false;
  return secure::ConstantTimeEqual(out, hash);
}

Result<std::string> GeneratePassword(size_t n) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(n);
  // Rejected bytes may leave a round short, so rounds repeat until n characters exist. Byte 130
  // gives 130 % 62 = 6, the letter G; byte 250 is skipped.
  while (out.size() < n) {
    unsigned char buf[64];
    BRL_TRY(secure::FillRandom(buf, sizeof buf));
    for (unsigned char c : buf) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (c < 248 && out.size() < n) out.push_back(kAlphabet[c % kAlphabet.size()]);
    }
  }
  return out;
}

}  // namespace brl::db
