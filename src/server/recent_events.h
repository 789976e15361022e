#pragma once
// Counting by the address a request came from: the peer's host, and events
// per address in a sliding window.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace brl::server {

// The host part of a peer's "ip:port" (the brackets of an IPv6 address kept):
// what the per-address limits count by.
std::string RemoteHost(const std::string& addr);

// Events per key (an address) within a sliding window: failed tries, carts
// started. An event may carry a tag (the user name a sign-in tried), so that
// one key's events of one tag can be forgotten alone. Keys with nothing left
// in the window are dropped once many are held.
class RecentEvents {
 public:
  // maxPerKey, when not 0, keeps only the newest events of a key (its count
  // stops there): a flood of tries holds bounded memory.
  // clock, when given, tells the time instead of the steady clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RecentEvents(std::chrono::steady_clock::duration window, size_t maxPerKey = 0, Clock clock = {})
      : window_(window), maxPerKey_(maxPerKey), clock_(std::move(clock)) {}
  size_t Count(const std::string& key);
  void Add(const std::string& key, std::string tag = {});
  // Adds the event and returns how many the key held before it, in one step:
  // tries made at once each get their own place.
  size_t Take(const std::string& key, std::string tag = {});
  // Forgets the key's newest event (a place given back).
  void RemoveNewest(const std::string& key);
  void Clear(const std::string& key);
  // Forgets the key's events of that tag only.
  void ClearTag(const std::string& key, std::string_view tag);

 private:
  struct Event {
    std::chrono::steady_clock::time_point at;
    std::string tag;
  };
  using Times = std::deque<Event>;
  void prune(Times& q) const;
  void dropEmpty();
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  const std::chrono::steady_clock::duration window_;
  const size_t maxPerKey_;
  const Clock clock_;
  std::mutex mu_;  // guards seen_
  std::map<std::string, Times, std::less<>> seen_;
};

}  // namespace brl::server
