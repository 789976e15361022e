/*
 * Walks the system's interface list in its own order and stops at the first usable IPv4 address.
 */
#include "server/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace brl::server {

std::string GetLocalIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "127.0.0.1";
  std::string out;
  for (ifaddrs* ifa = list; ifa && out.empty(); ifa = ifa->ifa_next) {
    // An interface without an address has a null pointer here.
    if (!ifa->ifa_addr) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    in_addr a{};
    if (ifa->ifa_addr->sa_family == AF_INET) {
      a = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) continue;
      std::memcpy(&a, s6->sin6_addr.s6_addr + 12, 4);
    } else {
      continue;
    }
    uint32_t h = ntohl(a.s_addr);
    if ((h >> 24) == 127) continue;                   // loopback
    if ((h >> 16) == ((169u << 8) | 254u)) continue;  // link-local 169.254.0.0/16
    char buf[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &a, buf, sizeof buf)) out = buf;
  }
  ::freeifaddrs(list);
  return out.empty() ? "127.0.0.1" : out;
}

}  // namespace brl::server
