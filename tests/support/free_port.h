#pragma once
// A TCP port that was free on all IPv4 interfaces a moment ago, for a program
// the test starts to bind later. It is drawn below the kernel's ephemeral range
// (/proc/sys/net/ipv4/ip_local_port_range): ports from that range are handed
// to every other process's connections and bind(0) calls in the meantime, so
// on a busy machine a port picked there is often taken before the program
// binds it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace brl::testing {

inline bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline int FreePort() {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 10000, high = ephemeralLow > low + 1000 ? ephemeralLow - 1 : 32767;
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> pick(low, high);
  for (int i = 0; i < 1000; ++i) {
    int port = pick(rng);
    if (PortIsFree(port)) return port;
  }
  // Everything below the range busy: let the kernel choose.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace brl::testing
