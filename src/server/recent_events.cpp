/*
 * Keeps each key's events in the order they were added, so expired ones leave from the front of
 * the queue. The public methods hold the mutex for their whole step; prune and dropEmpty take no
 * lock themselves and rely on the caller holding it.
 */
#include "server/recent_events.h"

#include <iterator>

namespace brl::server {

std::string RemoteHost(const std::string& addr) {
  auto colon = addr.rfind(':');
  // In "[::1]" the last colon lies inside the brackets, so there is no port to cut; "[::1]:80"
  // gives "[::1]".
  if (colon == std::string::npos || (addr.find(']') != std::string::npos && colon < addr.find(']'))) return addr;
  return addr.substr(0, colon);
}

void RecentEvents::prune(Times& q) const {
  // An event exactly window_ old still counts.
  const auto cutoff = now() - window_;
  while (!q.empty() && q.front().at < cutoff) q.pop_front();
}

void RecentEvents::dropEmpty() {
  if (seen_.size() <= 4096) return;
  for (auto it = seen_.begin(); it != seen_.end();) {
    prune(it->second);
    it = it->second.empty() ? seen_.erase(it) : std::next(it);
  }
}

size_t RecentEvents::Count(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end()) return 0;
  prune(it->second);
  return it->second.size();
}

void RecentEvents::Add(const std::string& key, std::string tag) { (void)Take(key, std::move(tag)); }

size_t RecentEvents::Take(const std::string& key, std::string tag) {
  std::lock_guard lock(mu_);
  auto& q = seen_[key];
  prune(q);
  // Counted after pruning and before the push; with maxPerKey_ 5 the result never exceeds 5.
  const size_t before = q.size();
  q.push_back({now(), std::move(tag)});
  if (maxPerKey_ > 0 && q.size() > maxPerKey_) q.pop_front();
  // Must come last: the sweep may erase map entries, and q refers into one.
  dropEmpty();
  return before;
}

void RecentEvents::RemoveNewest(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end() || it->second.empty()) return;
  it->second.pop_back();
  if (it->second.empty()) seen_.erase(it);
}

void RecentEvents::Clear(const std::string& key) {
  std::lock_guard lock(mu_);
  seen_.erase(key);
}

void RecentEvents::ClearTag(const std::string& key, std::string_view tag) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end()) return;
  std::erase_if(it->second, [&](const Event& e) { return e.tag == tag; });
  if (it->second.empty()) seen_.erase(it);
}

}  // namespace brl::server
