#include "server/recent_events.h"

#include <iterator>

namespace brl::server {

std::string RemoteHost(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos || (addr.find(']') != std::string::npos && colon < addr.find(']'))) return addr;
  return addr.substr(0, colon);
}

void RecentEvents::prune(Times& q) const {
  const auto cutoff = std::chrono::steady_clock::now() - window_;
  while (!q.empty() && q.front() < cutoff) q.pop_front();
}

size_t RecentEvents::Count(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end()) return 0;
  prune(it->second);
  return it->second.size();
}

void RecentEvents::Add(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& q = seen_[key];
  prune(q);
  q.push_back(std::chrono::steady_clock::now());
  if (seen_.size() > 4096)
    for (auto it = seen_.begin(); it != seen_.end();) {
      prune(it->second);
      it = it->second.empty() ? seen_.erase(it) : std::next(it);
    }
}

void RecentEvents::Clear(const std::string& key) {
  std::lock_guard lock(mu_);
  seen_.erase(key);
}

}  // namespace brl::server
