/*
 * Tests whether a TCP connection to a numeric address opens in time. The socket is non-blocking,
 * so connect only starts the attempt, poll limits the wait, and the socket's own error then gives
 * the result.
 */
#include "server/reachability.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brl::server {

bool CheckInternetConnection(const std::string& probeAddress) {
  if (probeAddress.empty()) return false;
  return CheckInternetConnectionTo(probeAddress, std::chrono::seconds(2));
}

bool CheckInternetConnectionTo(const std::string& addr, std::chrono::milliseconds timeout) {
  std::string host = addr, port = "53";
  if (!addr.empty() && addr.front() == '[') {  // [v6]:port
    size_t end = addr.find(']');
    if (end == std::string::npos) return false;
    // For "[::1]:853" the bracket ends at 4, so the host is "::1" and the port, from position 6,
    // "853".
    host = addr.substr(1, end - 1);
    if (end + 1 < addr.size() && addr[end + 1] == ':') port = addr.substr(end + 2);
  } else if (size_t c = addr.rfind(':'); c != std::string::npos && addr.find(':') == c) {
    // Exactly one colon separates host and port. A bare IPv6 address has at least two, so it stays
    // whole and keeps port 53.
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
        // A refused connection also ends the poll, so only a zero SO_ERROR means it opened.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return ok;
}

}  // namespace brl::server
