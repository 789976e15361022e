// The LAN listener over Boost.Beast. Each connection belongs to one event
// loop and its work is serialised on a strand. The handler runs on that
// strand and uses the socket directly: blocking body reads and writes.
#include "http/server.h"

#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/strings.h"
#include "http/event_loops.h"
#include "http/files.h"
#include "http/framing.h"
#include "logging/log.h"

namespace brl::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// The loop's own executor type: no type-erased executor on every operation.
using Socket = tcp::socket::rebind_executor<net::io_context::executor_type>::other;

constexpr size_t kWriteBuffer = 32 << 10;

// The request's transfer codings are "chunked" alone (empty list elements aside).
template <class Fields>
bool LoneChunked(const Fields& msg) {
  int codings = 0;
  for (const auto& f : msg) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    std::string_view v = f.value();
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view item = str::TrimView(v.substr(0, comma));
      v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
      if (item.empty()) continue;
      if (++codings > 1 || !str::EqualFold(item, "chunked")) return false;
    }
  }
  return codings == 1;
}

// Bodies up to this size are read before the handler runs, on the loop
// without a thread: every form fits, with one byte to tell it is too large.
constexpr size_t kReadAhead = kMaxFormBody + 1;
// Answer bytes a handler may leave for the strand to send to a slow client.
constexpr size_t kMaxTail = 256 << 10;
// Unsent bytes the kernel keeps for one connection.
constexpr int kUnsentLimit = 128 << 10;

}  // namespace

class Conn;
class ConnStream;

struct Server::Impl {
  // Declared before the I/O context so connections destroyed with it can still unregister.
  std::mutex mu;  // guards conns, per_address and refusing
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;
  // Open connections of each remote address, and the addresses being refused (logged once).
  std::unordered_map<std::string, size_t> per_address;
  std::unordered_set<std::string> refusing;
  std::condition_variable cv;
  std::atomic<size_t> active{0};
  bool accepting_done = false;
  bool stopped = false;
  bool started = false;
  std::optional<brl::Error> accept_error;

  Handler handler;
  ServerOptions opts;
  // Connections are spread over the loops.
  Loops loops;
  std::atomic<size_t> next_loop{0};
  tcp::acceptor acceptor;
  // Every use of the acceptor once serving runs on it: the first loop may run
  // on several threads, and an acceptor is not safe to use from two at once.
  net::strand<net::io_context::executor_type> acceptStrand;
  std::atomic<bool> stopping{false};
  uint16_t port = 0;
  std::string address;

  Impl(Handler h, ServerOptions o)
      : handler(std::move(h)),
        opts(o),
        loops(o.io_threads, o.max_workers),
        acceptor(loops.at(0).ioc),
        acceptStrand(net::make_strand(loops.at(0).ioc)) {}

  void DoAccept();
  // counted: the connection counts toward its address's share (not a socket pair).
  void Serve(Loop* loop, Socket sock, bool counted = true);
  bool accept_failing = false;  // accept loop only
  // Only Shutdown waits for the count, and only for zero: the lock and the
  // wake-up are paid when the last request ends, not for every request.
  void RequestDone() {
    if (active.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard lk(mu);
    cv.notify_all();
  }
  void Register(const std::shared_ptr<Conn>& c);
  // Counts a connection of the address; false when the address has its
  // share already. "" (a socket pair) is not counted.
  bool Admit(const std::string& address);
  void Unregister(Conn* c, const std::string& address) {
    std::lock_guard lk(mu);
    conns.erase(c);
    if (!address.empty()) {
      auto it = per_address.find(address);
      if (it != per_address.end() && --it->second == 0) {
        per_address.erase(it);
        refusing.erase(address);
      }
    }
    cv.notify_all();
  }
  std::vector<std::shared_ptr<Conn>> Snapshot() {
    std::vector<std::shared_ptr<Conn>> out;
    std::lock_guard lk(mu);
    for (auto& [_, w] : conns)
      if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
  }
};

class ConnStream : public EventStream, public std::enable_shared_from_this<ConnStream> {
 public:
  ConnStream(std::shared_ptr<Conn> c, bool chunked) : c_(std::move(c)), chunked_(chunked) {}
  bool Send(std::string data) override;
  size_t Pending() const override { return pending_.load(); }
  void Close() override;
  bool Closed() const override { return closed_.load(); }
  void OnClose(std::function<void()> cb) override {
    {
      std::lock_guard lk(mu_);
      if (!closed_) {
        cbs_.push_back(std::move(cb));
        return;
      }
    }
    cb();
  }
  // Marks the stream ended; the callbacks are handed to later. Strand only.
  void End(const std::function<void(std::function<void()>)>& later) {
    std::vector<std::function<void()>> cbs;
    std::shared_ptr<Conn> keep;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      cbs.swap(cbs_);
      keep = std::move(c_);
    }
    if (!cbs.empty())
      later([cbs = std::move(cbs)] {
        for (auto& cb : cbs) cb();
      });
  }

 private:
  std::shared_ptr<Conn> conn() {
    std::lock_guard lk(mu_);
    return c_;
  }
  mutable std::mutex mu_;  // guards c_
  std::shared_ptr<Conn> c_;
  bool chunked_;
  std::atomic<bool> closed_{false};
  std::atomic<size_t> pending_{0};
  std::vector<std::function<void()>> cbs_;
  friend class Conn;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // One entry of the send queue.
  struct Out {
    std::shared_ptr<std::string> data;
    size_t sent = 0;
    int file_fd = -1;  // owned; a file range instead of data
    uint64_t file_off = 0, file_len = 0;
    std::function<void(error_code)> done;
  };
  Conn(Server::Impl* srv, Loop* loop, Socket sock, std::string address, std::string remote)
      : srv_(srv),
        loop_(loop),
        sock_(std::move(sock)),
        strand_(net::make_strand(loop->ioc)),
        timer_(strand_),
        header_timer_(strand_),
        address_(std::move(address)),
        remote_(std::move(remote)) {}
  ~Conn() {
    DropTailFile();
    srv_->Unregister(this, address_);
  }

  void Start() {
    net::dispatch(strand_, [self = shared_from_this()] { self->ReadHeader(); });
  }

  // ---- called on the strand ----

  void ReadHeader() {
    if (closed_) return;
    if (srv_->stopping) {
      CloseNow();
      return;
    }
    StartHeaderRead();
  }

  // After a complete answer on a connection that stays open: starts reading
  // the next request at once. False when ResponseDone must decide instead
  // (also while part of the answer still waits to be sent: the next request
  // is read only once the client took this one).
  bool NextRequest() {
    std::lock_guard lk(sock_mu_);
    if (closed_ || pending_close_ || srv_->stopping || HasTail()) return false;
    in_request_ = false;
    srv_->RequestDone();
    StartHeaderRead();
    return true;
  }

  void StartHeaderRead() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_->opts.max_header_bytes));
    parser_->body_limit(boost::none);
    ahead_.clear();
    ahead_pos_ = 0;
    body_timed_out_ = false;
    reading_header_ = true;
    // After an answer the connection may wait idle for the next request; its
    // header, once begun, must then be complete in time like the first one.
    ArmHeaderTimer(served_ && buf_.size() == 0);
    // A request already in the buffer is parsed from the loop, not from
    // inside the handler that answered the one before it.
    if (buf_.size() > 0)
      net::post(strand_, [self = shared_from_this()] { self->ParseHeader(); });
    else
      ReadMore([](Conn& c) { c.ParseHeader(); }, false);
  }

  // Reads more bytes into buf_, then calls next; with timed, a read that
  // gets no byte within the body idle limit answers 408.
  template <class F>
  void ReadMore(F next, bool timed) {
    if (timed) ArmTimer(srv_->opts.body_idle, [](Conn& c) { c.OnBodyIdle(); });
    auto space = buf_.prepare(beast::read_size(buf_, 65536));
    sock_.async_read_some(space, net::bind_executor(strand_, [self = shared_from_this(), next, timed](
                                                                 error_code ec, size_t n) {
                            // Closed, or the idle limit already answered (and a
                            // send limit may be armed by now: leave the timer).
                            if (self->closed_ || ec == net::error::operation_aborted) return;
                            if (timed) self->timer_.cancel();
                            self->buf_.commit(n);
                            if (ec == net::error::eof && n == 0) {
                              self->eof_ = true;
                            } else if (ec) {
                              self->CloseNow();
                              return;
                            }
                            next(*self);
                          }));
  }

  // Idle: the keep-alive limit until a byte of the next request comes;
  // otherwise the limit to a complete header. The timer is moved only when
  // the limit comes before its expiry; one that expires before the limit
  // waits again then. So a request on a kept-alive connection sets no timer.
  void ArmHeaderTimer(bool idle) {
    idle_wait_ = idle;
    header_deadline_ =
        std::chrono::steady_clock::now() + (idle ? srv_->opts.keep_alive_idle : srv_->opts.header_timeout);
    if (header_waiting_ && header_timer_.expiry() <= header_deadline_) return;
    WaitHeaderTimer();
  }

  void WaitHeaderTimer() {
    header_timer_.expires_at(header_deadline_);  // ends a wait that would expire later
    header_waiting_ = true;
    const uint64_t gen = ++header_gen_;
    header_timer_.async_wait(net::bind_executor(strand_, [self = shared_from_this(), gen](error_code ec) {
      if (gen != self->header_gen_) return;  // replaced, or the connection closed
      self->header_waiting_ = false;
      if (ec || self->closed_ || !self->reading_header_) return;
      if (std::chrono::steady_clock::now() < self->header_deadline_) return self->WaitHeaderTimer();
      self->OnHeaderTimeout();
    }));
  }

  // No complete header in time: 408 and a close; an idle kept-alive
  // connection just closes.
  void OnHeaderTimeout() {
    if (closed_ || !reading_header_) return;
    reading_header_ = false;
    if (idle_wait_) return CloseNow();
    error_code ec;
    sock_.cancel(ec);
    WriteRaw(408, "Request Timeout");
  }

  // A wait still pending finds no header awaited when it expires.
  void StopHeaderTimer() { reading_header_ = false; }

  // Feeds buffered bytes to the parser until the header is complete.
  void ParseHeader() {
    if (closed_ || !reading_header_) return;
    // The next request began after an idle wait: from now on its header must
    // be complete in time (armed once more bytes are needed; none for a
    // header that came whole).
    const bool began = idle_wait_ && buf_.size() > 0;
    for (;;) {
      error_code ec;
      if (buf_.size() > 0) {
        size_t used = 0;
        try {
          used = parser_->put(buf_.data(), ec);
        } catch (const std::exception&) {
          // A field too long for the parser's own storage (64 KiB).
          ec = bhttp::error::header_limit;
        }
        buf_.consume(used);
        if (!ec && parser_->is_header_done()) return OnHeader({});
        if (!ec) continue;
        if (ec != bhttp::error::need_more) return OnHeader(ec);
      }
      if (eof_) {
        CloseNow();
        return;
      }
      if (began) ArmHeaderTimer(false);
      ReadMore([](Conn& c) { c.ParseHeader(); }, false);
      return;
    }
  }

  void OnHeader(error_code ec) {
    StopHeaderTimer();
    served_ = true;
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        WriteRaw(431, "Request Header Fields Too Large");
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        WriteRaw(400, "Bad Request");
      } else {
        CloseNow();
      }
      return;
    }
    auto& msg = parser_->get();
    auto req = std::make_unique<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    req->proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    int hosts = 0;
    for (const auto& f : msg) {
      req->header.Add(std::string(f.name_string()), std::string(f.value()));
      if (f.name() == bhttp::field::host) hosts++;
    }
    auto t = ParseRequestTarget(req->target);
    if (!t || (t->path == "*" && req->method != "OPTIONS")) {
      WriteRaw(400, "Bad Request: invalid request target");
      return;
    }
    req->path = std::move(t->path);
    req->raw_path = std::move(t->raw_path);
    req->raw_query = std::move(t->raw_query);
    req->host = req->header.Get("Host");
    if (msg.version() >= 11 && hosts == 0) {
      WriteRaw(400, "Bad Request: missing required Host header");
      return;
    }
    if (hosts > 1) {
      WriteRaw(400, "Bad Request: too many Host headers");
      return;
    }
    // A coding after "chunked" leaves the body's end unknown (RFC 9112 6.3).
    if (msg.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) {
      WriteRaw(400, "Bad Request: unsupported transfer encoding");
      return;
    }
    // Chunked last but other codings before it: none of them is ours to undo.
    if (parser_->chunked() && !LoneChunked(msg)) {
      WriteRaw(501, "Not Implemented: transfer coding");
      return;
    }
    if (auto cl = parser_->content_length()) req->content_length = static_cast<int64_t>(*cl);
    else if (!parser_->chunked()) req->content_length = 0;
    req->remote_addr = remote_;
    req->spill_floor = srv_->opts.min_spill_free;
    http10_ = msg.version() == 10;
    keep_alive_ = msg.keep_alive();
    head_ = req->method == "HEAD";
    need_continue_ = str::EqualFold(str::Trim(req->header.Get("Expect")), "100-continue") && !parser_->is_done();
    sent_continue_ = false;
    srv_->active++;
    in_request_ = true;
    req_ = std::move(req);
    // Small bodies (every form) are read here, holding no thread while the
    // client is slow; a large one is read by its handler.
    bool large = req_->content_length > static_cast<int64_t>(kReadAhead);
    if (parser_->is_done() || (need_continue_ && large)) return RunRequest();
    if (need_continue_) {
      sent_continue_ = true;
      Enqueue(std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n"), nullptr);
    }
    ReadAhead();
  }

  void ReadAhead() {
    if (closed_ || pending_close_) return AbortRequest();
    for (;;) {
      if (parser_->is_done() || ahead_.size() >= kReadAhead) return RunRequest();
      error_code ec;
      if (buf_.size() > 0) {
        size_t old = ahead_.size();
        size_t room = std::min<size_t>(kReadAhead - old, 64 << 10);
        ahead_.resize(old + room);
        size_t got = PutBody(ahead_.data() + old, room, ec);
        ahead_.resize(old + got);
        if (!ec) continue;
        if (ec != bhttp::error::need_more) {
          AbortRequest();
          return WriteRaw(400, "Bad Request");
        }
      }
      if (eof_) {
        AbortRequest();
        return WriteRaw(400, "Bad Request: unexpected EOF");
      }
      ReadMore([](Conn& c) { c.ReadAhead(); }, true);
      return;
    }
  }

  // No byte of the body within the limit: 408, and the connection closes.
  void OnBodyIdle() {
    if (closed_ || !in_request_) return;
    body_timed_out_ = true;
    error_code ec;
    sock_.cancel(ec);
    AbortRequest();
    WriteRaw(408, "Request Timeout");
  }

  // The request ends before its handler ran.
  void AbortRequest() {
    if (!in_request_) return;
    in_request_ = false;
    req_.reset();
    srv_->RequestDone();
  }

  void RunRequest() {
    auto req = std::move(req_);
    srv_->loops.RunBlocking(*loop_, [&] { RunHandler(*req); });
  }

  // Moves body bytes from buf_ through the parser into out; need_more in ec
  // when the buffer holds no more of them.
  size_t PutBody(char* out, size_t n, error_code& ec) {
    auto& b = parser_->get().body();
    b.data = out;
    b.size = n;
    b.more = true;
    size_t used = 0;
    try {
      used = parser_->put(buf_.data(), ec);
    } catch (const std::exception&) {
      ec = bhttp::error::bad_chunk_extension;  // a trailer field too long to keep
    }
    buf_.consume(used);
    size_t got = n - parser_->get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (!ec && got == 0 && !parser_->is_done() && (used == 0 || buf_.size() == 0)) ec = bhttp::error::need_more;
    return got;
  }

  // Queues bytes; done (if any) runs on the strand once written or failed.
  void Enqueue(std::shared_ptr<std::string> data, std::function<void(error_code)> done) {
    Out o;
    o.data = std::move(data);
    o.done = std::move(done);
    EnqueueOut(std::move(o));
  }

  void EnqueueOut(Out o) {
    if (closed_) {
      if (o.done) o.done(net::error::not_connected);
      return;
    }
    outq_.push_back(std::move(o));
    if (!writing_) WriteNext();
  }

  // Writes the queue in order, stopping to wait while the socket is full; a
  // wait with no progress for the send limit closes the connection.
  void WriteNext() {
    writing_ = true;
    while (!outq_.empty()) {
      Out& o = outq_.front();
      if (closed_) return FailAll(net::error::not_connected);
      bool blocked = false;
      for (;;) {
        const bool file = o.file_fd >= 0;
        const size_t left = file ? static_cast<size_t>(std::min<uint64_t>(o.file_len, 1 << 30))
                                 : o.data ? o.data->size() - o.sent : 0;
        if (left == 0) break;
        off_t off = static_cast<off_t>(o.file_off);
        ssize_t n = file ? ::sendfile(sock_.native_handle(), o.file_fd, &off, left)
                         : ::send(sock_.native_handle(), o.data->data() + o.sent, left, MSG_NOSIGNAL);
        if (n > 0) {
          if (file) {
            o.file_off += static_cast<uint64_t>(n);
            o.file_len -= static_cast<uint64_t>(n);
          } else {
            o.sent += static_cast<size_t>(n);
          }
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          blocked = true;
          break;
        }
        return FailAll(net::error::connection_reset);
      }
      if (blocked) {
        ArmTimer(srv_->opts.send_idle, [](Conn& c) { c.OnSendStall(); });
        sock_.async_wait(tcp::socket::wait_write,
                         net::bind_executor(strand_, [self = shared_from_this()](error_code ec) {
                           self->timer_.cancel();
                           if (ec) return self->FailAll(ec);
                           self->WriteNext();
                         }));
        return;
      }
      Out done = std::move(outq_.front());
      outq_.pop_front();
      if (done.file_fd >= 0) ::close(done.file_fd);
      if (done.done) done.done({});
    }
    writing_ = false;
  }

  void OnSendStall() {
    error_code ec;
    sock_.cancel(ec);
    FailAll(net::error::timed_out);
  }

  void FailAll(error_code ec) {
    while (!outq_.empty()) {
      auto o = std::move(outq_.front());
      outq_.pop_front();
      if (o.file_fd >= 0) ::close(o.file_fd);
      if (o.done) o.done(ec);
    }
    writing_ = false;
    CloseNow();
  }

  // One timer per connection: the body read's idle limit or the send limit.
  template <class F>
  void ArmTimer(std::chrono::milliseconds limit, F on_expiry) {
    timer_.expires_after(limit);
    timer_.async_wait(net::bind_executor(strand_, [self = shared_from_this(), on_expiry](error_code ec) {
      if (!ec) on_expiry(*self);
    }));
  }

  // After the last byte of a response: next request, or close.
  void ResponseDone(bool keep_alive, error_code ec) {
    in_request_ = false;
    srv_->RequestDone();
    if (pending_close_) {
      CloseNow();
      return;
    }
    if (ec || !keep_alive || srv_->stopping) {
      GracefulClose();
      return;
    }
    ReadHeader();
  }

  // An answer of the server's own, then the connection closes.
  void WriteRaw(int status, std::string_view text) {
    keep_alive_ = false;
    Enqueue(std::make_shared<std::string>(PlainAnswer(status, text)),
            [self = shared_from_this()](error_code) { self->GracefulClose(); });
  }

  void GracefulClose() {
    if (closed_) return;
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    // Let the peer see the end before the socket goes; drop anything it still sends.
    auto buf = std::make_shared<std::array<char, 4096>>();
    lingering_ = true;
    auto timer = std::make_shared<net::steady_timer>(strand_, std::chrono::milliseconds(500));
    linger_ = timer;
    timer->async_wait([self = shared_from_this(), timer](error_code) { self->CloseNow(); });
    DrainUntilEof(buf, timer);
  }

  void DrainUntilEof(std::shared_ptr<std::array<char, 4096>> buf, std::shared_ptr<net::steady_timer> timer) {
    sock_.async_read_some(net::buffer(*buf), net::bind_executor(strand_, [self = shared_from_this(), buf, timer](
                                                                             error_code ec, size_t) {
                            if (ec) {
                              timer->cancel();
                              self->CloseNow();
                              return;
                            }
                            self->DrainUntilEof(buf, timer);
                          }));
  }

  void CloseNow() {
    std::lock_guard lk(sock_mu_);
    if (closed_) return;
    if (stream_) {
      auto s = std::move(stream_);
      stream_.reset();
      s->End([self = shared_from_this()](std::function<void()> fn) {
        net::post(self->loop_->ioc, [self, fn = std::move(fn)] { self->srv_->loops.RunBlocking(*self->loop_, fn); });
      });
    }
    if (in_request_ && !req_) {
      // Make the worker's reads and writes fail; the socket is closed once it is done.
      ::shutdown(sock_.native_handle(), SHUT_RDWR);
      pending_close_ = true;
      return;
    }
    if (in_request_) {
      in_request_ = false;
      req_.reset();
      srv_->RequestDone();
    }
    closed_ = true;
    if (auto t = linger_.lock()) t->cancel();
    timer_.cancel();
    header_gen_++;
    header_timer_.cancel();
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

  // The handler returned with a stream: watch the socket for the client leaving.
  void BeginStream() {
    if (!stream_ || closed_ || pending_close_) {
      CloseNow();
      return;
    }
    WatchClient();
  }

  void WatchClient() {
    auto buf = std::make_shared<std::array<char, 1024>>();
    sock_.async_read_some(net::buffer(*buf), net::bind_executor(strand_, [self = shared_from_this(), buf](error_code ec, size_t) {
                            if (ec) {
                              self->CloseNow();
                              return;
                            }
                            if (self->stream_) self->WatchClient();
                          }));
  }

  void EndStream() { CloseNow(); }

  // Called from the stream (any thread). The write keeps the stream alive: its
  // last owner may let go while the write is still queued.
  void StreamSend(std::shared_ptr<std::string> data, std::shared_ptr<ConnStream> s) {
    net::post(strand_, [self = shared_from_this(), data = std::move(data), s]() mutable {
      self->Enqueue(std::move(data), [self, s](error_code ec) {
        s->pending_--;
        if (ec) self->CloseNow();
      });
    });
  }
  void StreamClose(bool chunked) {
    net::post(strand_, [self = shared_from_this(), chunked] {
      if (self->closed_) return;
      auto done = [self](error_code) {
        self->EndStream();
      };
      if (chunked)
        self->Enqueue(std::make_shared<std::string>("0\r\n\r\n"), done);
      else
        self->Enqueue(std::make_shared<std::string>(), done);
    });
  }

  // Shutdown: end idle connections and streams now.
  void StopIdle() {
    net::post(strand_, [self = shared_from_this()] {
      if (self->stream_) {
        self->EndStream();
      } else if (!self->in_request_ && !self->writing_) {
        self->CloseNow();
      }
    });
  }
  // Shutdown, any thread: a running handler holds the strand, so its reads
  // and writes are made to fail from here; the rest happens on the strand.
  void ForceClose() {
    {
      std::lock_guard lk(sock_mu_);
      if (!closed_ && in_request_) {
        ::shutdown(sock_.native_handle(), SHUT_RDWR);
        pending_close_ = true;
      }
    }
    net::post(strand_, [self = shared_from_this()] { self->CloseNow(); });
  }

  // ---- while the handler runs: the socket is the handler's until it is done ----
  void RunHandler(Request& req);

  // Sends what the socket takes at once. The rest is kept as the tail that
  // the strand sends after the handler, up to kMaxTail bytes; beyond that the
  // handler waits, at most the send limit without progress.
  Status HandlerSend(std::string_view a, std::string_view b = {}, bool more = false) {
    if (tail_fd_ >= 0 || (!tail_.empty() && tail_.size() + a.size() + b.size() > kMaxTail)) {
      BRL_TRY(FlushTail());
    }
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    // A head and its body in one call: one segment where they fit, not two.
    // What is left (the socket full, an error) goes the one-at-a-time way.
    while (tail_.empty() && !a.empty() && !b.empty()) {
      iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
      msghdr m{};
      m.msg_iov = iov;
      m.msg_iovlen = 2;
      ssize_t n = ::sendmsg(sock_.native_handle(), &m, flags);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t k = static_cast<size_t>(n), from_a = std::min(k, a.size());
      a.remove_prefix(from_a);
      b.remove_prefix(k - from_a);
    }
    for (std::string_view d : {a, b}) {
      if (!tail_.empty()) {
        tail_.append(d);
        continue;
      }
      while (!d.empty()) {
        ssize_t n = ::send(sock_.native_handle(), d.data(), d.size(), flags);
        if (n > 0) {
          d.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (d.size() <= kMaxTail) {
            tail_.assign(d);
            break;
          }
          BRL_TRY(WaitSocket(POLLOUT, srv_->opts.send_idle));
          continue;
        }
        return Fail(std::string("http: connection lost: ") + std::strerror(n < 0 ? errno : EPIPE), ErrKind::IO);
      }
    }
    return Ok();
  }

  // The kernel copies file pages to the socket; what does not fit now is
  // sent by the strand after the handler, from a copy of the descriptor.
  Status HandlerSendFile(int fd, uint64_t offset, uint64_t length) {
    if (tail_fd_ >= 0) {
      BRL_TRY(FlushTail());
    }
    off_t off = static_cast<off_t>(offset);
    while (length > 0) {
      // Bytes that already wait (the header) go first: the file waits behind them.
      ssize_t n = -1;
      int err = EAGAIN;
      if (tail_.empty()) {
        n = ::sendfile(sock_.native_handle(), fd, &off, static_cast<size_t>(std::min<uint64_t>(length, 1 << 30)));
        err = errno;
      }
      if (n > 0) {
        length -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && err == EINTR) continue;
      if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup >= 0) {
          tail_fd_ = dup;
          tail_off_ = static_cast<uint64_t>(off);
          tail_len_ = length;
          return Ok();
        }
        BRL_TRY(tail_.empty() ? WaitSocket(POLLOUT, srv_->opts.send_idle) : FlushTail());
        continue;
      }
      return Fail(n == 0 ? "http: file ended early" : std::string("http: connection lost: ") + std::strerror(err),
                  ErrKind::IO);
    }
    return Ok();
  }


  // Sends the tail from the handler's thread.
  Status FlushTail() {
    while (!tail_.empty()) {
      ssize_t n = ::send(sock_.native_handle(), tail_.data(), tail_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        tail_.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BRL_TRY(WaitSocket(POLLOUT, srv_->opts.send_idle));
        continue;
      }
      return Fail(std::string("http: connection lost: ") + std::strerror(n < 0 ? errno : EPIPE), ErrKind::IO);
    }
    if (tail_fd_ >= 0) {
      int fd = tail_fd_;
      uint64_t off = tail_off_, len = tail_len_;
      tail_fd_ = -1;
      auto st = HandlerSendFile(fd, off, len);
      ::close(fd);
      return st;
    }
    return Ok();
  }

  bool HasTail() const { return !tail_.empty() || tail_fd_ >= 0; }
  void DropTailFile() {
    if (tail_fd_ >= 0) ::close(tail_fd_);
    tail_fd_ = -1;
  }

  // Hands the tail to the strand's queue; done runs once it is sent. Strand only.
  void QueueTail(std::function<void(error_code)> done) {
    if (!tail_.empty()) {
      Enqueue(std::make_shared<std::string>(std::move(tail_)), nullptr);
      tail_.clear();
    }
    if (tail_fd_ >= 0) {
      Out o;
      o.file_fd = tail_fd_;
      o.file_off = tail_off_;
      o.file_len = tail_len_;
      tail_fd_ = -1;
      EnqueueOut(std::move(o));
    }
    Enqueue(std::make_shared<std::string>(), std::move(done));
  }

  // Waits for the socket on the handler's thread, at most limit.
  Status WaitSocket(short events, std::chrono::milliseconds limit, bool* timed_out = nullptr) {
    pollfd p{sock_.native_handle(), events, 0};
    for (;;) {
      int n = ::poll(&p, 1, static_cast<int>(limit.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        if (timed_out) *timed_out = true;
        return Fail("http: the client did nothing within the time limit", ErrKind::IO);
      }
      if (n < 0 || (p.revents & (POLLERR | POLLNVAL)) || ((p.revents & POLLHUP) && !(p.revents & POLLIN)))
        return Fail("http: connection lost", ErrKind::IO);
      return Ok();
    }
  }

  Result<size_t> ReadBodySync(char* buf, size_t n) {
    if (ahead_pos_ < ahead_.size()) {
      size_t k = std::min(n, ahead_.size() - ahead_pos_);
      std::memcpy(buf, ahead_.data() + ahead_pos_, k);
      ahead_pos_ += k;
      if (ahead_pos_ == ahead_.size()) {
        std::string().swap(ahead_);
        ahead_pos_ = 0;
      }
      return k;
    }
    if (!parser_ || parser_->is_done() || n == 0) return size_t{0};
    if (need_continue_ && !sent_continue_) {
      sent_continue_ = true;
      BRL_TRY(HandlerSend("HTTP/1.1 100 Continue\r\n\r\n"));
      BRL_TRY(FlushTail());
    }
    for (;;) {
      if (buf_.size() > 0) {
        error_code ec;
        size_t got = PutBody(buf, n, ec);
        if (got > 0) return got;
        if (parser_->is_done()) return size_t{0};
        if (!ec) continue;
        if (ec != bhttp::error::need_more) {
          keep_alive_ = false;
          return Fail("http: failed to read body: " + ec.message(), ErrKind::IO);
        }
      } else if (parser_->is_done()) {
        return size_t{0};
      }
      if (eof_) {
        keep_alive_ = false;
        return Fail("unexpected EOF", ErrKind::IO);
      }
      auto space = buf_.prepare(beast::read_size(buf_, 65536));
      ssize_t k = ::recv(sock_.native_handle(), space.data(), space.size(), 0);
      if (k > 0) {
        buf_.commit(static_cast<size_t>(k));
        continue;
      }
      if (k == 0) {
        eof_ = true;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        bool timed_out = false;
        auto st = WaitSocket(POLLIN, srv_->opts.body_idle, &timed_out);
        if (!st) {
          keep_alive_ = false;
          body_timed_out_ = timed_out;
          return Fail(timed_out ? "http: request body timed out" : st.error().message(), ErrKind::IO);
        }
        continue;
      }
      keep_alive_ = false;
      return Fail(std::string("http: failed to read body: ") + std::strerror(errno), ErrKind::IO);
    }
  }

  Server::Impl* srv_;
  Loop* loop_;
  Socket sock_;
  // A loop can have more than one thread; the strand keeps this connection's work in order.
  net::strand<net::io_context::executor_type> strand_;
  net::steady_timer timer_;
  // The limit to a complete request header, or the keep-alive idle limit.
  net::steady_timer header_timer_;
  uint64_t header_gen_ = 0;  // an expiry of an older arming is ignored
  std::chrono::steady_clock::time_point header_deadline_{};
  bool header_waiting_ = false;  // a wait of header_timer_ is pending
  bool reading_header_ = false;
  bool idle_wait_ = false;
  bool served_ = false;  // a request header came on this connection
  beast::flat_buffer buf_;
  bool eof_ = false;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  // The request between its header and its handler, and the body read ahead for it.
  std::unique_ptr<Request> req_;
  std::string ahead_;
  size_t ahead_pos_ = 0;
  std::deque<Out> outq_;
  bool writing_ = false;
  bool closed_ = false;
  // While a handler runs it owns the socket; others only shut it down.
  std::atomic<bool> in_request_{false};
  // Guards starting reads and closing against a forced close from Shutdown.
  std::mutex sock_mu_;
  std::atomic<bool> pending_close_{false};
  std::string address_;  // the peer's address without port, as counted; "" for a socket pair
  std::string remote_;   // "ip:port" of the peer
  std::weak_ptr<net::steady_timer> linger_;
  bool lingering_ = false;
  // Per request; set before the handler starts and owned by it until it finishes.
  bool keep_alive_ = true;
  bool http10_ = false;
  bool head_ = false;
  bool need_continue_ = false;
  bool sent_continue_ = false;
  bool body_timed_out_ = false;
  // What the handler's writes left unsent: bytes, then a file range.
  std::string tail_;
  int tail_fd_ = -1;
  uint64_t tail_off_ = 0, tail_len_ = 0;
  std::shared_ptr<ConnStream> stream_;
};

bool ConnStream::Send(std::string data) {
  if (closed_) return false;
  auto c = conn();
  if (!c) return false;
  if (data.empty()) return true;
  pending_++;
  c->StreamSend(std::make_shared<std::string>(chunked_ ? ChunkFrame(data) : std::move(data)), shared_from_this());
  return true;
}

void ConnStream::Close() {
  if (closed_) return;
  if (auto c = conn()) c->StreamClose(chunked_);
}

void Server::Impl::Register(const std::shared_ptr<Conn>& c) {
  std::lock_guard lk(mu);
  conns[c.get()] = c;
}

namespace {

class ConnBody : public BodyReader {
 public:
  explicit ConnBody(Conn* c) : c_(c) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (done_) return size_t{0};
    auto r = c_->ReadBodySync(buf, n);
    if (r && *r == 0) done_ = true;
    return r;
  }

 private:
  Conn* c_;
  bool done_ = false;
};

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(Conn* c, Request& r) : c_(c), r_(r) {}

  Headers& Header() override {
    // The committed fields moved to sent_; a copy comes back only for a
    // handler that asks after the commit (its changes are ignored then).
    if (moved_) {
      h_ = sent_;
      moved_ = false;
    }
    return h_;
  }

  void WriteHeader(int status) override {
    if (status_ || stream_) return;
    if (status < 100 || status > 999) status = 500;
    if (status >= 100 && status < 200) return;  // informational answers are not sent
    if (c_->body_timed_out_) {
      // The body stopped coming: whatever the handler made of that, the answer is 408.
      status = 408;
      h_ = Headers();
      h_.Set("Content-Type", "text/plain; charset=utf-8");
      buf_ = "408 Request Timeout";
      written_ = buf_.size();
      swallow_ = true;
      c_->keep_alive_ = false;
    }
    status_ = status;
    sent_ = std::move(h_);
    h_.clear();
    moved_ = true;
    body_ok_ = BodyAllowed(status);
    if (const std::string* cl = sent_.Find("Content-Length")) {
      auto t = str::Trim(*cl);
      if (!t.empty() && t.size() < 19 && t.find_first_not_of("0123456789") == std::string::npos)
        declared_ = std::stoll(t);
      else
        sent_.Del("Content-Length");
    }
  }

  Status Write(std::string_view d) override {
    if (stream_) return Fail("http: write on a streamed answer", ErrKind::Invalid);
    if (failed_) return Fail("http: connection lost", ErrKind::IO);
    if (!status_) WriteHeader(200);
    if (!body_ok_) return Fail("http: request method or response status code does not allow body", ErrKind::Invalid);
    if (d.empty() || swallow_) return Ok();
    if (declared_ >= 0 && written_ + d.size() > static_cast<size_t>(declared_)) {
      size_t room = static_cast<size_t>(declared_) - std::min(written_, static_cast<size_t>(declared_));
      if (room > 0) (void)Write(d.substr(0, room));
      return Fail("http: wrote more than the declared Content-Length", ErrKind::Invalid);
    }
    written_ += d.size();
    if (c_->head_) return Ok();
    if (!wire_) {
      if (declared_ < 0 && buf_.size() + d.size() <= kWriteBuffer) {
        buf_.append(d);  // small answers get a Content-Length
        return Ok();
      }
      if (buf_.empty() && !chunked_) {
        // Header and data in one write, without copying the data.
        std::string head = HeaderText(false, d);
        wire_ = true;
        return Send(head, chunked_ ? std::string_view(ChunkFrame(d)) : d);
      }
      BRL_TRY(Commit(false));
    }
    if (chunked_) return Send(ChunkFrame(d));
    return Send(d);
  }

  Status WriteFile(int fd, uint64_t offset, uint64_t length) override {
    // The kernel copies file pages to the socket when the length is known
    // and the answer is not chunked; otherwise the ordinary path.
    if (stream_ || failed_ || c_->head_ || chunked_ || !status_ || declared_ < 0 || !body_ok_ || swallow_ ||
        written_ + length > static_cast<uint64_t>(declared_))
      return ResponseWriter::WriteFile(fd, offset, length);
    if (!wire_) {
      BRL_TRY(Commit(false, length > 0));
    }
    written_ += length;
    auto st = c_->HandlerSendFile(fd, offset, length);
    if (!st) {
      failed_ = true;
      c_->keep_alive_ = false;
    }
    return st;
  }

  Status Flush() override {
    if (stream_) return Ok();
    if (!status_) WriteHeader(200);
    if (!wire_) return Commit(false);
    return Ok();
  }

  bool Committed() const override { return status_ != 0 || stream_; }
  int StatusCode() const override { return status_; }
  size_t Written() const override { return written_; }

  std::shared_ptr<EventStream> StartStream() override {
    if (stream_ || wire_ || written_ > 0) return nullptr;
    if (!status_) WriteHeader(200);
    if (!body_ok_) return nullptr;
    streaming_ = true;
    if (!Commit(false)) return nullptr;
    // Stream data goes through the strand: nothing of the header may still wait.
    if (c_->HasTail() && !Send({})) return nullptr;
    stream_ = std::make_shared<ConnStream>(c_->shared_from_this(), chunked_);
    auto s = stream_;
    net::post(c_->strand_, [c = c_->shared_from_this(), s] { c->stream_ = s; });
    return stream_;
  }

  // After the handler: the rest of the answer, then the connection goes on.
  void Finish() {
    auto self = c_->shared_from_this();
    if (stream_) {
      net::post(c_->strand_, [self] {
        self->in_request_ = false;
        self->srv_->RequestDone();
        self->BeginStream();
      });
      return;
    }
    if (!status_) WriteHeader(200);
    if (declared_ >= 0 && written_ < static_cast<size_t>(declared_) && !c_->head_) c_->keep_alive_ = false;
    std::string tail;
    if (!wire_) {
      tail = HeaderText(true) + buf_;
      wire_ = true;
    } else if (chunked_) {
      tail = "0\r\n\r\n";
    }
    error_code ec;
    if (!tail.empty() && !failed_ && !Send(tail)) ec = net::error::connection_reset;
    if (failed_) ec = net::error::connection_reset;
    bool ka = c_->keep_alive_ && !failed_;
    if (!ec && ka && c_->NextRequest()) return;
    net::post(c_->strand_, [self, ka, ec] {
      if (!ec && self->HasTail()) {
        // The client is slow to take the answer: the strand sends the rest,
        // and only then reads the next request.
        self->QueueTail([self, ka](error_code e) { self->ResponseDone(ka, e); });
        return;
      }
      self->tail_.clear();
      self->DropTailFile();
      self->ResponseDone(ka, ec);
    });
  }

  void Abort() override {
    // A fault after the answer began: the rest cannot be framed; close.
    c_->keep_alive_ = false;
    failed_ = true;
  }

 private:
  // held: body bytes follow at once, so the kernel may hold these back.
  // Empty: sends what an earlier call left.
  Status Send(std::string_view a, std::string_view b = {}, bool held = false) {
    auto st = a.empty() && b.empty() ? c_->FlushTail() : c_->HandlerSend(a, b, held);
    if (!st) {
      failed_ = true;
      c_->keep_alive_ = false;
    }
    return st;
  }

  // sniff: the first body bytes when they are not in buf_. Called once: it
  // edits the fields taken at WriteHeader in place.
  std::string HeaderText(bool final, std::string_view sniff = {}) {
    HeadFraming f;
    f.status = status_;
    f.final = final;
    f.streaming = streaming_;
    f.head = c_->head_;
    f.http10 = c_->http10_;
    f.declared = declared_;
    f.written = written_;
    f.keep_alive = c_->keep_alive_ && !c_->srv_->stopping;
    std::string out = FrameResponseHead(sent_, buf_.empty() ? sniff : std::string_view(buf_), f);
    if (f.chunked) chunked_ = true;
    c_->keep_alive_ = f.keep_alive;
    return out;
  }

  // more: body bytes follow at once, so the kernel may hold these back.
  Status Commit(bool final, bool more = false) {
    std::string text = HeaderText(final);
    wire_ = true;
    if (!buf_.empty()) text += chunked_ ? ChunkFrame(buf_) : buf_;
    buf_.clear();
    return Send(text, {}, more);
  }

  Conn* c_;
  Request& r_;
  Headers h_, sent_;
  bool moved_ = false;  // h_ went to sent_ at the commit
  int status_ = 0;
  bool body_ok_ = true;
  bool wire_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool streaming_ = false;
  bool swallow_ = false;  // the handler's body is dropped (a 408 went instead)
  int64_t declared_ = -1;
  size_t written_ = 0;
  std::string buf_;
  std::shared_ptr<ConnStream> stream_;
};

}  // namespace

void Conn::RunHandler(Request& req) {
  req.body = std::make_unique<ConnBody>(this);
  ConnWriter w(this, req);
  try {
    srv_->handler(w, req);
  } catch (const std::exception& e) {
    logging::L().Error("http: panic serving", {{"remote", req.remote_addr}, {"err", std::string(e.what())}});
    if (!w.Committed()) Error(w, "500 Internal Server Error", 500);
    else w.Abort();
  } catch (...) {
    logging::L().Error("http: panic serving", {{"remote", req.remote_addr}, {"err", "unknown exception"}});
    if (!w.Committed()) Error(w, "500 Internal Server Error", 500);
    else w.Abort();
  }
  // A body the handler left unread is not drained: the answer goes first,
  // then the connection closes. One read ahead whole is simply dropped.
  if (!parser_->is_done()) keep_alive_ = false;
  std::string().swap(ahead_);
  ahead_pos_ = 0;
  w.Finish();
}

void Server::Impl::DoAccept() {
  Loop* target = &loops.at(next_loop++ % loops.size());
  acceptor.async_accept(target->ioc.get_executor(), net::bind_executor(acceptStrand, [this, target](error_code ec, Socket sock) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open() || stopping) {
        std::lock_guard lk(mu);
        accepting_done = true;
        cv.notify_all();
        return;
      }
      // Too many open files and the like: say so once per burst, wait a little and go on.
      if (!accept_failing) {
        accept_failing = true;
        logging::L().Error("http: accept failed", {{"err", ec.message()}, {"address", address}});
      }
      auto t = std::make_shared<net::steady_timer>(loops.at(0).ioc, std::chrono::milliseconds(50));
      t->async_wait(net::bind_executor(acceptStrand, [this, t](error_code) { DoAccept(); }));
      return;
    }
    if (accept_failing) {
      accept_failing = false;
      logging::L().Info("http: accepting again", {{"address", address}});
    }
    // A program started by this one (the relaunch after an update) inherits no connection.
    ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
    Serve(target, std::move(sock));
    DoAccept();
  }));
}

bool Server::Impl::Admit(const std::string& address) {
  if (address.empty() || opts.max_conns_per_address == 0) return true;
  std::lock_guard lk(mu);
  size_t& n = per_address[address];
  if (n < opts.max_conns_per_address) {
    n++;
    return true;
  }
  if (refusing.insert(address).second)
    logging::L().Warn("http: too many connections from one address, refusing more",
                      {{"remote", address}, {"limit", static_cast<int64_t>(opts.max_conns_per_address)}});
  return false;
}

void Server::Impl::Serve(Loop* loop, Socket sock, bool counted) {
  error_code ec;
  std::string address, remote;
  auto ep = sock.remote_endpoint(ec);
  if (!ec) {
    auto a = ep.address();
    address = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    remote = address + ":" + std::to_string(ep.port());
  }
  if (!counted) address.clear();
  if (!Admit(address)) {
    // One device may not hold every descriptor: a short answer, and the socket goes.
    static const std::string refused = PlainAnswer(503, "Service Unavailable: too many connections");
    (void)::send(sock.native_handle(), refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    return;
  }
  sock.set_option(tcp::no_delay(true), ec);
  // Handlers write without blocking and wait with a limit of their own.
  sock.non_blocking(true, ec);
  // A client that does not read holds at most this much unsent in the
  // kernel (in flight to a reading client is not limited by it).
  int lowat = kUnsentLimit;
  ::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
  auto c = std::make_shared<Conn>(this, loop, std::move(sock), std::move(address), std::move(remote));
  Register(c);
  c->Start();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Server::Adopt(int fd) {
  auto& s = *impl_;
  Loop* loop = &s.loops.at(s.next_loop++ % s.loops.size());
  Socket sock(loop->ioc);
  error_code ec;
  sock.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  net::post(loop->ioc, [&s, loop, sock = std::move(sock)]() mutable { s.Serve(loop, std::move(sock), false); });
}

namespace {
// Once per process: a server holds a descriptor per tablet, file and upload,
// so take all the system allows; and sendfile has no MSG_NOSIGNAL, so a
// client gone in the middle of a file must not end the process with SIGPIPE.
void PrepareProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction cur {};
    if (::sigaction(SIGPIPE, nullptr, &cur) == 0 && cur.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
      logging::L().Warn("http: could not raise the open file limit", {{"err", std::string(std::strerror(errno))}});
  });
}
}  // namespace

Server::~Server() {
  if (impl_) Shutdown(std::chrono::milliseconds(0));
}

Result<std::unique_ptr<Server>> Server::Listen(const std::string& address, uint16_t port, Handler handler,
                                               ServerOptions opts) {
  PrepareProcess();
  auto impl = std::make_unique<Impl>(std::move(handler), opts);
  std::string where = address + ":" + std::to_string(port);
  error_code ec;
  auto addr = net::ip::make_address(address, ec);
  if (ec) return Fail("listen tcp " + where + ": invalid address", ErrKind::Invalid);
  tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (ec) return Fail("listen tcp " + where + ": socket: " + ec.message(), ErrKind::IO);
  // Nor the listening socket, so that it can bind the same port.
  ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  impl->acceptor.bind(ep, ec);
  if (ec) return Fail("listen tcp " + where + ": bind: " + ec.message(), ErrKind::IO);
  impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen tcp " + where + ": listen: " + ec.message(), ErrKind::IO);
  auto local = impl->acceptor.local_endpoint(ec);
  impl->port = local.port();
  impl->address = local.address().to_string() + ":" + std::to_string(local.port());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

uint16_t Server::Port() const { return impl_->port; }
std::string Server::Address() const { return impl_->address; }

void Server::Start() {
  auto& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    if (s.started) return;
    s.started = true;
  }
  s.DoAccept();
  s.loops.Start();
}

Status Server::Wait() {
  auto& s = *impl_;
  std::unique_lock lk(s.mu);
  s.cv.wait(lk, [&] { return s.accepting_done || s.stopped || !s.started; });
  if (s.accept_error) return Fail(*s.accept_error);
  return Ok();
}

void Server::Close() {
  auto& s = *impl_;
  std::promise<void> done;
  auto fut = done.get_future();
  net::post(s.acceptStrand, [&s, &done] {
    error_code ec;
    s.acceptor.close(ec);
    done.set_value();
  });
  if (s.started) {
    fut.wait();
  } else {
    error_code ec;
    s.acceptor.close(ec);
    std::lock_guard lk(s.mu);
    s.accepting_done = true;
    s.cv.notify_all();
  }
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  auto& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    if (s.stopped) return true;
  }
  s.stopping = true;
  bool ok = true;
  if (s.started) {
    Close();
    for (auto& c : s.Snapshot()) c->StopIdle();
    {
      std::unique_lock lk(s.mu);
      ok = s.cv.wait_for(lk, grace, [&] { return s.active == 0; });
    }
    for (auto& c : s.Snapshot()) c->ForceClose();
    {
      // Handlers see their connection gone and return.
      std::unique_lock lk(s.mu);
      s.cv.wait(lk, [&] { return s.active == 0; });
    }
    s.loops.Release();
    // Let closing connections finish their last handlers, then stop.
    {
      std::unique_lock lk(s.mu);
      s.cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return s.conns.empty(); });
    }
  }
  s.loops.Stop();
  {
    std::lock_guard lk(s.mu);
    s.stopped = true;
    s.cv.notify_all();
  }
  return ok;
}

size_t Server::OpenConnections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->conns.size();
}

size_t Server::ActiveRequests() const { return impl_->active.load(); }

}  // namespace brl::http
