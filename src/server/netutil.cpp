/*
 * Answers network questions for the server and keeps the time-limited event lists behind its rate
 * limits. The connection check and the local address lookup use the system's socket calls and fold
 * failures into false or a loopback address. The public RecentEvents methods each hold the mutex
 * for their whole run, while prune and dropEmpty expect it to be held already.
 */
#include "server/netutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brl::server {

bool CheckInternetConnection(const std::string& probeAddress) {
  if (probeAddress.empty()) return false;
  return CheckInternetConnectionTo(probeAddress, std::chrono::seconds(2));
}

// Splits the address into host and port, starts a TCP connection and waits up to timeout for its
// outcome; no data is sent. "[::1]:5353" gives host "::1" and port "5353". An address with several
// colons and no brackets is taken whole as IPv6, with port 53.
bool CheckInternetConnectionTo(const std::string& addr, std::chrono::milliseconds timeout) {
  std::string host = addr, port = "53";
  if (!addr.empty() && addr.front() == '[') {  // [v6]:port
    size_t end = addr.find(']');
    if (end == std::string::npos) return false;
    host = addr.substr(1, end - 1);
    if (end + 1 < addr.size() && addr[end + 1] == ':') port = addr.substr(end + 2);
  } else if (size_t c = addr.rfind(':'); c != std::string::npos && addr.find(':') == c) {
    host = addr.substr(0, c);
    port = addr.substr(c + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // the resolver is given by address: no lookup leaves the machine
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  bool ok = false;
  // Non-blocking, so that connect returns at once and poll can bound the wait.
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (n < 0 && errno == EINTR);
      if (n == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // A failed connection also wakes poll, so only a zero SO_ERROR proves that it was made.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return ok;
}

// Returns the first usable IPv4 address in the order the system lists its interfaces, or loopback
// when there is none.
std::string GetLocalIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "127.0.0.1";
  std::string out;
  for (ifaddrs* ifa = list; ifa && out.empty(); ifa = ifa->ifa_next) {
    // An interface may be listed without an address.
    if (!ifa->ifa_addr) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    in_addr a{};
    if (ifa->ifa_addr->sa_family == AF_INET) {
      a = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) continue;
      // A v4-mapped IPv6 address carries the IPv4 address in its last 4 of 16 bytes.
      std::memcpy(&a, s6->sin6_addr.s6_addr + 12, 4);
    } else {
      continue;
    }
    // In host order the first octet is on top, so the shifts by 24 and 16 leave the first one and
    // the first two octets.
    uint32_t h = ntohl(a.s_addr);
    if ((h >> 24) == 127) continue;            // loopback
    if ((h >> 16) == ((169u << 8) | 254u)) continue;  // link-local 169.254.0.0/16
    char buf[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &a, buf, sizeof buf)) out = buf;
  }
  ::freeifaddrs(list);
  return out.empty() ? "127.0.0.1" : out;
}

// Cuts the port off but keeps IPv6 brackets: "[::1]:8080" gives "[::1]", and "[::1]" comes back
// unchanged.
std::string RemoteHost(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos || (addr.find(']') != std::string::npos && colon < addr.find(']'))) return addr;
  return addr.substr(0, colon);
}

// Events are appended in time order, so the search can stop at the first one still inside the
// window.
void RecentEvents::prune(Times& q) const {
  const auto cutoff = std::chrono::steady_clock::now() - window_;
  while (!q.empty() && q.front().at < cutoff) q.pop_front();
}

// Sweeps only past 4096 keys, so that keys seen once do not pile up and small maps cost nothing.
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

// Returns how many recent events the key had before this one, so a first event gives 0. Counting
// and adding under one lock gives simultaneous callers different places. With maxPerKey_ at 3, a
// fourth event drops the oldest and returns 3; a limit of 0 means no bound.
size_t RecentEvents::Take(const std::string& key, std::string tag) {
  std::lock_guard lock(mu_);
  auto& q = seen_[key];
  prune(q);
  const size_t before = q.size();
  q.push_back({std::chrono::steady_clock::now(), std::move(tag)});
  if (maxPerKey_ > 0 && q.size() > maxPerKey_) q.pop_front();
  dropEmpty();
  return before;
}

// Takes back the latest event whatever its tag, which may be one another caller added meanwhile.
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

// Removes only events whose tag matches exactly; the others keep their order, which prune relies
// on.
void RecentEvents::ClearTag(const std::string& key, std::string_view tag) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end()) return;
  std::erase_if(it->second, [&](const Event& e) { return e.tag == tag; });
  if (it->second.empty()) seen_.erase(it);
}

}  // namespace brl::server
