#include "server/session_store.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace brl::server {

std::optional<StoredSession> SessionStore::Find(const std::string& token, Clock::time_point now) {
  std::lock_guard lock(mu_);
  SweepLocked(now);
  auto it = items_.find(token);
  if (it == items_.end()) return std::nullopt;
  if (now >= it->second.deadline) {
    items_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void SessionStore::Commit(const std::string& token, StoredSession s, Clock::time_point now) {
  std::lock_guard lock(mu_);
  SweepLocked(now);
  items_[token] = std::move(s);
}

void SessionStore::Delete(const std::string& token) {
  std::lock_guard lock(mu_);
  items_.erase(token);
}

size_t SessionStore::Size() {
  std::lock_guard lock(mu_);
  return items_.size();
}

void SessionStore::SweepLocked(Clock::time_point now) {
  // Expired sessions are dropped at most once a minute so lookups stay cheap.
  if (now < nextSweep_) return;
  nextSweep_ = now + std::chrono::minutes(1);
  for (auto it = items_.begin(); it != items_.end();) {
    if (now >= it->second.deadline) {
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<std::string> NewSessionToken() {
  unsigned char buf[32];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("failed to read random bytes: " + std::string(std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : buf) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

}  // namespace brl::server
