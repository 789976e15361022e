#pragma once
// The LAN listener: a plain HTTP/1.1 server over the handler. Connections
// are spread over event loops; a request's handler runs on the loop thread
// that read it, and a loop whose threads are all held in handlers gets one
// more, so a blocking handler never stalls other connections. Event streams,
// idle connections, bodies up to the form limit still coming in and answers
// the client is slow to take (kept in memory or spilled to a file, sent by
// the connection) hold no thread while they wait. A request
// header that is not complete in time, a connection that sends nothing, a
// kept-alive connection left idle, a body or an answer that stalls end their
// connection; an event stream never idles out. The server holds a bounded
// number of connections, below the open file limit; one remote address holds
// a bounded share of them and runs a bounded number of handlers at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/body.h"
#include "http/handler.h"

namespace brl::http {

// Handlers that may wait for a client on the socket at once, over every
// address, when an answer could not spill (the disk at its floor): well
// below the worker cap; past them such an answer fails and its connection closes.
inline constexpr int kMaxSendWaits = 16;

struct ServerOptions {
  // Event loops, each started with one thread.
  int io_threads = 2;
  // Threads of all loops together, those added for blocked handlers included.
  int max_workers = 512;
  // Limit of the request line and header fields together.
  size_t max_header_bytes = 1 << 20;
  // A request body of which no byte comes for this long ends with 408 and a close.
  std::chrono::milliseconds body_idle = std::chrono::seconds(30);
  // An answer of which the client takes no byte for this long closes the
  // connection. Taken bytes are those written less what the kernel still
  // holds, sampled while a send waits, not the socket turning writable.
  std::chrono::milliseconds send_idle = std::chrono::seconds(30);
  // An answer the client takes more slowly than this many bytes a second,
  // counted from the first byte of it the client took once its grace has
  // passed, closes the connection: a reader that takes a few bytes now and
  // then holds no connection and spill for long, while one whose first
  // segments were lost is not blamed for the back-off. The window's own
  // requests are exempt. 0: no floor.
  size_t min_send_rate = 240;
  std::chrono::milliseconds send_rate_grace = std::chrono::seconds(5);
  // A request header not complete this long after the connection opened,
  // or after its first byte on a kept-alive connection, ends with 408 and a
  // close; a request that waits its address's turn this long, with 503.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(60);
  // A connection that sends no byte for this long after it opened ends with
  // 408 and a close (the header limit still holds once a byte came). 0: none.
  std::chrono::milliseconds first_byte_timeout = std::chrono::seconds(10);
  // A kept-alive connection on which no next request begins for this long closes.
  std::chrono::milliseconds keep_alive_idle = std::chrono::seconds(75);
  // Descriptors the server holds at once: connections, and the spills and
  // file copies of answers its clients are slow to take. Near the limit,
  // each new connection closes one that has sent nothing yet, or else the
  // oldest request waiting its turn (answered 503), from the address holding
  // the most; at the limit with none such, new ones are answered 503 and
  // closed. 0: the open file limit less a reserve for the database, files
  // and uploads (an eighth, at least 256).
  size_t max_connections = 0;
  // Connections one remote address may hold at once (a browser opens about
  // six and an event stream); more are answered 503 and closed at once. 0: no limit.
  size_t max_conns_per_address = 64;
  // Handlers one remote address may have running at once, each until its
  // answer is sent: its further requests wait on their loop, holding no
  // thread, until one of them ends, so a few devices that read slowly hold
  // a bounded share of answers and spills. 0: no limit.
  size_t max_handlers_per_address = 8;
  // Free space an upload's spill must leave in the temporary folder's file
  // system (it may hold the database); handed to each request.
  uint64_t min_spill_free = kDefaultSpillFloor;
};

class Server {
 public:
  // Binds and listens on address:port ("0.0.0.0", "127.0.0.1"; port 0 lets
  // the system choose). Fails (ErrKind::IO) when the address cannot be bound,
  // e.g. "listen tcp 0.0.0.0:8080: bind: address already in use", so the
  // caller can try the next port. Nothing is served before Start.
  static Result<std::unique_ptr<Server>> Listen(const std::string& address, uint16_t port, Handler handler,
                                                ServerOptions opts = {});
  ~Server();  // Shutdown with no grace when still running

  uint16_t Port() const;        // the bound port, read back from the socket
  std::string Address() const;  // "127.0.0.1:8080"

  // Starts accepting and serving on threads of the server's own; returns at once.
  void Start();
  // Serves one connected stream socket (a socket pair's end in tests and
  // fuzzing) as if it had been accepted; the server owns fd from now on.
  void Adopt(int fd);
  // Blocks until serving has ended. Ok after Close or Shutdown; an error when
  // the accept loop failed on its own.
  Status Wait();
  // Stops accepting (closes the listener); connections and requests in
  // progress continue.
  void Close();
  // Stops accepting, ends event streams and idle connections, waits up to
  // grace for running requests to finish, then closes every connection and
  // stops the threads. True when every request finished within the grace time.
  bool Shutdown(std::chrono::milliseconds grace);

  // Counters for tests and diagnostics.
  size_t OpenConnectionsForTesting() const;
  size_t ActiveRequestsForTesting() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brl::http
