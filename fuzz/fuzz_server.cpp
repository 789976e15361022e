// Whole raw requests (request line, headers, bodies plain and chunked,
// trailers, several on one connection) fed to the real server through a
// socket pair: the server never crashes and always ends the connection once
// the client has sent everything.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/files.h"
#include "http/multipart.h"
#include "http/router.h"
#include "http/server.h"

namespace {

using namespace brl::http;

Server& TheServer() {
  static Server* srv = [] {
    static Router r;
    r.Post("/echo", [](ResponseWriter& w, Request& req) {
      auto body = ReadAll(*req.body, 1 << 20);
      (void)w.Write(body ? *body : body.error().message());
    });
    r.Post("/form", [](ResponseWriter& w, Request& req) {
      (void)req.ParseForm();
      (void)w.Write(req.FormValue("a"));
    });
    r.Post("/upload", [](ResponseWriter& w, Request& req) {
      auto st = req.ParseMultipartForm(1024);
      (void)w.Write(st ? "ok" : st.error().message());
    });
    r.Get("/p/{x}/{y}", [](ResponseWriter& w, Request& req) { (void)w.Write(req.Param("x") + req.Param("y")); });
    r.Get("/stream", [](ResponseWriter& w, Request&) {
      if (auto s = w.StartStream()) {
        s->Send("data: x\n\n");
        s->Close();
      }
    });
    auto files = std::make_shared<MemFS>();
    files->Add("a.txt", std::string(100000, 'a'));
    files->Add("d/b.html", "<p>b</p>");
    r.Handle("/files/*", StripPrefix("/files/", FileServer(files)));
    ServerOptions o;
    o.io_threads = 1;
    o.body_idle = std::chrono::milliseconds(500);
    o.send_idle = std::chrono::milliseconds(500);
    o.min_spill_free = 0;
    auto s = Server::Listen("127.0.0.1", 0, r.AsHandler(), o);
    if (!s) std::abort();
    (*s)->Start();
    return s->release();
  }();
  return *srv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  TheServer().Adopt(sv[0]);
  int fd = sv[1];
  // Send everything while taking what comes back, then end the sending side.
  size_t sent = 0;
  bool shut = false;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (sent == size && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, 100) < 0) break;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN) sent = size;  // the server closed: stop sending
    }
    if (p.revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;  // the server ended the connection
    }
    // A connection the server never ends after the client is done is a fault.
    if (std::chrono::steady_clock::now() > deadline) std::abort();
  }
  ::close(fd);
  return 0;
}
