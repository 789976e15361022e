/*
 * Keeps sessions in a hash map from token to values and deadline, each public method holding the
 * one mutex throughout. Find, Commit and Replace start with a throttled sweep of expired entries.
 * Find returns a copy, so a caller's changes reach the map only through Commit or Replace.
 */
#include "server/session_store.h"

#include "common/secure.h"

namespace brl::server {

std::optional<StoredSession> SessionStore::Find(const std::string& token, Clock::time_point now) {
  std::lock_guard lock(mu_);
  SweepLocked(now);
  auto it = items_.find(token);
  if (it == items_.end()) return std::nullopt;
  // The last sweep may be up to a minute old, so an expired entry can still be here; the deadline
  // instant itself counts as expired.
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

bool SessionStore::Replace(const std::string& token, StoredSession s, Clock::time_point now) {
  std::lock_guard lock(mu_);
  SweepLocked(now);
  auto it = items_.find(token);
  if (it == items_.end() || now >= it->second.deadline) return false;
  it->second = std::move(s);
  return true;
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

Result<std::string> NewSessionToken() { return secure::RandomToken(32); }

}  // namespace brl::server
