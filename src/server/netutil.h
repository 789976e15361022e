#pragma once
// Network helpers: the reachability probe, the LAN address shown to the
// operator, and the address a request came from.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace brl::server {

// True when a TCP connection to the probe's resolver (the installation's
// ProbeAddress: "host" or "host:port", port 53 when none) opens within 2
// seconds; nothing is sent. False, and no probe runs, when it is empty.
bool CheckInternetConnection(const std::string& probeAddress);
// The same against a given "host[:port]" (port 53 when none).
bool CheckInternetConnectionTo(const std::string& addr, std::chrono::milliseconds timeout);

// The first IPv4 address of an up, non-loopback interface that is neither
// loopback nor link-local; "127.0.0.1" when there is none.
std::string GetLocalIP();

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
