#pragma once
// Counting by the address a request came from: the peer's host, and events
// per address in a sliding window.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace brl::server {

// The host part of a peer's "ip:port" (the brackets of an IPv6 address kept):
// what the per-address limits count by.
std::string RemoteHost(const std::string& addr);

// Events per key (an address) within a sliding window: failed tries, carts
// started. Keys with nothing left in the window are dropped once many are held.
class RecentEvents {
 public:
  explicit RecentEvents(std::chrono::steady_clock::duration window) : window_(window) {}
  size_t Count(const std::string& key);
  void Add(const std::string& key);
  void Clear(const std::string& key);

 private:
  using Times = std::deque<std::chrono::steady_clock::time_point>;
  void prune(Times& q) const;
  const std::chrono::steady_clock::duration window_;
  std::mutex mu_;  // guards seen_
  std::map<std::string, Times> seen_;
};

}  // namespace brl::server
