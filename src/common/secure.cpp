/*
 * Draws random bytes from the kernel, encodes them as printable tokens, and hashes and compares
 * byte strings. RandomToken gets its bytes from FillRandom. Nothing here keeps state between
 * calls.
 */
#include "common/secure.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brl::secure {

Status FillRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // getrandom may return fewer bytes than asked, so p and n move on by what arrived.
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("failed to read random bytes: ") + std::strerror(errno), ErrKind::IO);
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return Ok();
}

Result<std::string> RandomToken(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  BRL_TRY(FillRandom(buf.data(), buf.size()));
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes * 8 + 5) / 6);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : buf) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  // Zero bits fill up the last character: 32 bytes are 256 bits, so 42 characters leave 4 bits,
  // shifted left by 2 into the 43rd.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // One-shot digest: no state to leak, and it cannot fail short of memory.
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) len = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0x0F];
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of every byte with no early exit, so the position of a mismatch does
  // not show in the time.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace brl::secure
