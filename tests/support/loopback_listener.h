#pragma once
// A socket listening on 127.0.0.1 at a port the kernel picked, for a peer the
// test plays itself (accepting, or never answering).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace brl::testing {

struct LoopbackListener {
  int fd = -1;  // -1 when it could not listen
  uint16_t port = 0;
};

inline LoopbackListener ListenOnLoopback(int backlog) {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) return l;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, backlog) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(l.fd);
    l.fd = -1;
    return l;
  }
  l.port = ntohs(a.sin_port);
  return l;
}

}  // namespace brl::testing
