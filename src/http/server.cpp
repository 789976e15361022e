// The LAN listener over Boost.Beast. Network I/O runs on the server's own
// threads; each connection's work is serialised on a strand. Handlers run on
// a worker pool and talk to their connection by posting to that strand and,
// for body reads and large writes, waiting for the result.
#include "http/server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/strings.h"
#include "http/files.h"
#include "logging/log.h"

namespace brl::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Handler threads: a few kept ready, more started while all are busy, so a
// handler that blocks (a long upload, a slow query) never starves the others.
class WorkerPool {
 public:
  WorkerPool(int min, int max) : min_(std::max(1, min)), max_(std::max(min_, max)) {}
  ~WorkerPool() { Stop(); }

  void Submit(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    q_.push_back(std::move(fn));
    if (q_.size() > static_cast<size_t>(idle_) && threads_ < max_) {
      threads_++;
      std::thread([this] { Run(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

  // Runs what is queued, then ends every thread.
  void Stop() {
    std::unique_lock lk(mu_);
    stop_ = true;
    cv_.notify_all();
    done_.wait(lk, [&] { return threads_ == 0; });
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      while (q_.empty() && !stop_) {
        idle_++;
        bool timeout = cv_.wait_for(lk, std::chrono::seconds(30)) == std::cv_status::timeout;
        idle_--;
        if (timeout && q_.empty() && threads_ > min_) {
          threads_--;
          done_.notify_all();
          return;
        }
      }
      if (q_.empty()) {
        threads_--;
        done_.notify_all();
        return;
      }
      auto fn = std::move(q_.front());
      q_.pop_front();
      lk.unlock();
      fn();
      fn = nullptr;
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::deque<std::function<void()>> q_;
  int min_, max_;
  int threads_ = 0, idle_ = 0;
  bool stop_ = false;
};

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

bool ValidHeaderName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::string CleanHeaderValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

std::string Hex(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

std::string ChunkFrame(std::string_view data) {
  std::string out = Hex(data.size());
  out.reserve(out.size() + data.size() + 4);
  out += "\r\n";
  out += data;
  out += "\r\n";
  return out;
}

constexpr size_t kWriteBuffer = 32 << 10;
constexpr size_t kMaxDrain = 256 << 10;

}  // namespace

class Conn;
class ConnStream;

struct Server::Impl {
  // Declared before the I/O context so connections destroyed with it can still unregister.
  std::mutex mu;
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;
  std::condition_variable cv;
  std::atomic<size_t> active{0};
  bool accepting_done = false;
  bool stopped = false;
  bool started = false;
  std::optional<brl::Error> accept_error;

  Handler handler;
  ServerOptions opts;
  WorkerPool pool;
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  tcp::acceptor acceptor;
  std::vector<std::thread> io_threads;
  std::atomic<bool> stopping{false};
  uint16_t port = 0;
  std::string address;

  Impl(Handler h, ServerOptions o)
      : handler(std::move(h)), opts(o), pool(o.min_workers, o.max_workers), acceptor(ioc) {}

  void DoAccept();
  void RequestDone() {
    std::lock_guard lk(mu);
    active--;
    cv.notify_all();
  }
  void Register(const std::shared_ptr<Conn>& c);
  void Unregister(Conn* c) {
    std::lock_guard lk(mu);
    conns.erase(c);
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

class ConnStream : public EventStream {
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
  // Marks the stream ended; the callbacks go to the worker pool. Strand only.
  void End(WorkerPool& pool) {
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
      pool.Submit([cbs = std::move(cbs)] {
        for (auto& cb : cbs) cb();
      });
  }

 private:
  std::shared_ptr<Conn> conn() {
    std::lock_guard lk(mu_);
    return c_;
  }
  mutable std::mutex mu_;
  std::shared_ptr<Conn> c_;
  bool chunked_;
  std::atomic<bool> closed_{false};
  std::atomic<size_t> pending_{0};
  std::vector<std::function<void()>> cbs_;
  friend class Conn;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Server::Impl* srv, tcp::socket sock)
      : srv_(srv), sock_(std::move(sock)), strand_(net::make_strand(srv->ioc)) {}
  ~Conn() { srv_->Unregister(this); }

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
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_->opts.max_header_bytes));
    parser_->body_limit(boost::none);
    idle_ = buf_.size() == 0;
    bhttp::async_read_header(sock_, buf_, *parser_,
                             net::bind_executor(strand_, [self = shared_from_this()](error_code ec, size_t) {
                               self->OnHeader(ec);
                             }));
  }

  void OnHeader(error_code ec) {
    idle_ = false;
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        WriteRaw("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Connection: close\r\n\r\n431 Request Header Fields Too Large");
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        WriteRaw("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
                 "400 Bad Request");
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
    for (const auto& f : msg) req->header.Add(std::string(f.name_string()), std::string(f.value()));
    auto t = ParseRequestTarget(req->target);
    if (!t || (t->path == "*" && req->method != "OPTIONS")) {
      WriteRaw("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
               "400 Bad Request: invalid request target");
      return;
    }
    req->path = std::move(t->path);
    req->raw_path = std::move(t->raw_path);
    req->raw_query = std::move(t->raw_query);
    req->host = req->header.Get("Host");
    if (msg.version() >= 11 && !req->header.Has("Host")) {
      WriteRaw("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
               "400 Bad Request: missing required Host header");
      return;
    }
    if (auto cl = parser_->content_length()) req->content_length = static_cast<int64_t>(*cl);
    else if (!parser_->chunked()) req->content_length = 0;
    error_code rec;
    auto ep = sock_.remote_endpoint(rec);
    if (!rec) {
      auto a = ep.address();
      req->remote_addr = (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep.port());
    }
    http10_ = msg.version() == 10;
    keep_alive_ = msg.keep_alive();
    head_ = req->method == "HEAD";
    need_continue_ = str::EqualFold(str::Trim(req->header.Get("Expect")), "100-continue") && !parser_->is_done();
    sent_continue_ = false;
    srv_->active++;
    in_request_ = true;
    auto self = shared_from_this();
    srv_->pool.Submit([self, r = std::shared_ptr<Request>(std::move(req))]() mutable { self->RunHandler(*r); r.reset(); });
  }

  // Reads body bytes for the worker. cb runs on the strand.
  void ReadBody(char* buf, size_t n, std::function<void(Result<size_t>)> cb) {
    if (closed_) {
      cb(Fail("http: connection closed", ErrKind::Closed));
      return;
    }
    if (!parser_ || parser_->is_done() || n == 0) {
      cb(size_t{0});
      return;
    }
    if (need_continue_ && !sent_continue_) {
      sent_continue_ = true;
      Enqueue(std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n"), nullptr);
    }
    auto& b = parser_->get().body();
    b.data = buf;
    b.size = n;
    b.more = true;
    bhttp::async_read_some(sock_, buf_, *parser_,
                           net::bind_executor(strand_, [self = shared_from_this(), buf, n, cb = std::move(cb)](
                                                           error_code ec, size_t) mutable {
                             if (ec == bhttp::error::need_buffer) ec = {};
                             size_t got = n - self->parser_->get().body().size;
                             if (ec) {
                               self->keep_alive_ = false;
                               cb(Fail(ec == bhttp::error::partial_message || ec == net::error::eof
                                           ? "unexpected EOF"
                                           : "http: failed to read body: " + ec.message(),
                                       ErrKind::IO));
                               return;
                             }
                             if (got == 0 && !self->parser_->is_done()) {
                               self->ReadBody(buf, n, std::move(cb));
                               return;
                             }
                             cb(got);
                           }));
  }

  // Queues bytes; done (if any) runs on the strand once written or failed.
  void Enqueue(std::shared_ptr<std::string> data, std::function<void(error_code)> done) {
    if (closed_) {
      if (done) done(net::error::not_connected);
      return;
    }
    outq_.push_back({std::move(data), std::move(done)});
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (outq_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // Gather what is queued into one write.
    std::vector<net::const_buffer> bufs;
    size_t count = 0;
    for (auto& o : outq_) {
      if (count == 64) break;
      bufs.emplace_back(net::buffer(*o.data));
      count++;
    }
    net::async_write(sock_, bufs,
                     net::bind_executor(strand_, [self = shared_from_this(), count](error_code ec, size_t) {
                       for (size_t i = 0; i < count && !self->outq_.empty(); i++) {
                         auto o = std::move(self->outq_.front());
                         self->outq_.pop_front();
                         if (o.done) o.done(ec);
                       }
                       if (ec) {
                         self->FailAll(ec);
                         return;
                       }
                       self->WriteNext();
                     }));
  }

  void FailAll(error_code ec) {
    while (!outq_.empty()) {
      auto o = std::move(outq_.front());
      outq_.pop_front();
      if (o.done) o.done(ec);
    }
    writing_ = false;
    CloseNow();
  }

  // After the last byte of a response: next request, or close.
  void ResponseDone(bool keep_alive, error_code ec) {
    in_request_ = false;
    srv_->RequestDone();
    if (ec || !keep_alive || srv_->stopping) {
      GracefulClose();
      return;
    }
    ReadHeader();
  }

  void WriteRaw(std::string text) {
    keep_alive_ = false;
    Enqueue(std::make_shared<std::string>(std::move(text)), [self = shared_from_this()](error_code) { self->GracefulClose(); });
  }

  void GracefulClose() {
    if (closed_) return;
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    // Let the peer see the end before the socket goes; drop anything it still sends.
    auto buf = std::make_shared<std::array<char, 4096>>();
    lingering_ = true;
    auto timer = std::make_shared<net::steady_timer>(strand_, std::chrono::milliseconds(500));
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
    if (closed_) return;
    closed_ = true;
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    if (stream_) EndStream();
  }

  // The handler returned with a stream: watch the socket for the client leaving.
  void BeginStream() {
    if (!stream_) return;
    if (closed_) {
      EndStream();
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

  void EndStream() {
    auto s = std::move(stream_);
    stream_.reset();
    if (s) s->End(srv_->pool);
    if (!closed_) CloseNow();
  }

  // Called from the stream (any thread).
  void StreamSend(std::shared_ptr<std::string> data, ConnStream* s) {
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
      } else if (self->idle_ || !self->in_request_) {
        if (!self->writing_) self->CloseNow();
      }
    });
  }
  void ForceClose() {
    net::post(strand_, [self = shared_from_this()] { self->CloseNow(); });
  }

  // ---- worker side ----
  void RunHandler(Request& req);

  // Posts fn to the strand and waits for its result.
  template <class T, class F>
  T Await(F fn) {
    std::promise<T> p;
    auto fut = p.get_future();
    net::post(strand_, [&p, fn = std::move(fn)]() mutable { fn([&p](T v) { p.set_value(std::move(v)); }); });
    return fut.get();
  }

  Server::Impl* srv_;
  tcp::socket sock_;
  net::strand<net::io_context::executor_type> strand_;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  struct Out {
    std::shared_ptr<std::string> data;
    std::function<void(error_code)> done;
  };
  std::deque<Out> outq_;
  bool writing_ = false;
  bool closed_ = false;
  bool idle_ = false;
  bool in_request_ = false;
  bool lingering_ = false;
  // Per request; set on the strand before the handler starts, then owned by the worker until it finishes.
  bool keep_alive_ = true;
  bool http10_ = false;
  bool head_ = false;
  bool need_continue_ = false;
  bool sent_continue_ = false;
  std::shared_ptr<ConnStream> stream_;
};

bool ConnStream::Send(std::string data) {
  if (closed_) return false;
  auto c = conn();
  if (!c) return false;
  if (data.empty()) return true;
  pending_++;
  c->StreamSend(std::make_shared<std::string>(chunked_ ? ChunkFrame(data) : std::move(data)), this);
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
    auto r = c_->Await<Result<size_t>>([c = c_, buf, n](auto set) { c->ReadBody(buf, n, std::move(set)); });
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

  Headers& Header() override { return h_; }

  void WriteHeader(int status) override {
    if (status_ || stream_) return;
    if (status < 100 || status > 999) status = 500;
    if (status >= 100 && status < 200) return;  // informational answers are not sent
    status_ = status;
    sent_ = h_;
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
    if (d.empty()) return Ok();
    if (declared_ >= 0 && written_ + d.size() > static_cast<size_t>(declared_)) {
      size_t room = static_cast<size_t>(declared_) - std::min(written_, static_cast<size_t>(declared_));
      if (room > 0) (void)Write(d.substr(0, room));
      return Fail("http: wrote more than the declared Content-Length", ErrKind::Invalid);
    }
    written_ += d.size();
    if (c_->head_) return Ok();
    if (!wire_) {
      if (buf_.size() + d.size() <= kWriteBuffer) {
        buf_.append(d);
        return Ok();
      }
      auto st = Commit(false);
      if (!st) return st;
    }
    return Send(chunked_ ? ChunkFrame(d) : std::string(d));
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
    bool ka = c_->keep_alive_ && !failed_;
    net::post(c_->strand_, [self, ka, tail = std::make_shared<std::string>(std::move(tail))]() mutable {
      self->Enqueue(std::move(tail), [self, ka](error_code ec) { self->ResponseDone(ka, ec); });
    });
  }

  void Abort() {
    // A fault after the answer began: the rest cannot be framed; close.
    c_->keep_alive_ = false;
    failed_ = true;
  }

 private:
  Status Send(std::string data) {
    auto ec = c_->Await<error_code>([c = c_, d = std::make_shared<std::string>(std::move(data))](auto set) {
      c->Enqueue(d, [set](error_code ec) mutable { set(ec); });
    });
    if (ec) {
      failed_ = true;
      c_->keep_alive_ = false;
      return Fail("http: connection lost: " + ec.message(), ErrKind::IO);
    }
    return Ok();
  }

  std::string HeaderText(bool final) {
    Headers h = sent_;
    h.Del("Transfer-Encoding");
    bool has_body_bytes = !buf_.empty();
    if (!h.Has("Content-Type") && body_ok_ && has_body_bytes && !h.Has("Content-Encoding"))
      h.Set("Content-Type", DetectContentType(buf_));
    if (!h.Has("Date")) h.Set("Date", FormatHTTPDate(std::chrono::system_clock::now()));
    if (!body_ok_) {
      if (status_ == 204 || status_ < 200) {
        h.Del("Content-Length");
        h.Del("Content-Type");
      }
    } else if (declared_ >= 0) {
      // as given
    } else if (final && !streaming_) {
      if (!(c_->head_ && written_ == 0)) h.Set("Content-Length", std::to_string(written_));
    } else if (!c_->head_) {
      if (!c_->http10_) {
        chunked_ = true;
        h.Set("Transfer-Encoding", "chunked");
      } else {
        c_->keep_alive_ = false;
      }
    }
    if (c_->srv_->stopping) c_->keep_alive_ = false;
    if (!c_->keep_alive_) {
      h.Set("Connection", "close");
    } else if (c_->http10_) {
      h.Set("Connection", "keep-alive");
    }
    std::string out = "HTTP/1.1 " + std::to_string(status_) + " " + std::string(StatusText(status_)) + "\r\n";
    for (const auto& [k, v] : h.All()) {
      if (!ValidHeaderName(k)) continue;
      out += k;
      out += ": ";
      out += CleanHeaderValue(v);
      out += "\r\n";
    }
    out += "\r\n";
    return out;
  }

  Status Commit(bool final) {
    std::string text = HeaderText(final);
    wire_ = true;
    if (!buf_.empty()) text += chunked_ ? ChunkFrame(buf_) : buf_;
    buf_.clear();
    return Send(std::move(text));
  }

  Conn* c_;
  Request& r_;
  Headers h_, sent_;
  int status_ = 0;
  bool body_ok_ = true;
  bool wire_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool streaming_ = false;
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
  // Read what is left of the body so the connection can carry the next request;
  // give up on large rests, and never when the client still waits for "100 Continue".
  if (keep_alive_ && (!need_continue_ || sent_continue_)) {
    char tmp[16384];
    size_t drained = 0;
    for (;;) {
      auto n = req.body->Read(tmp, sizeof tmp);
      if (!n) {
        keep_alive_ = false;
        break;
      }
      if (*n == 0) break;
      drained += *n;
      if (drained > kMaxDrain) {
        keep_alive_ = false;
        break;
      }
    }
  } else if (need_continue_ && !sent_continue_) {
    keep_alive_ = false;
  }
  w.Finish();
}

void Server::Impl::DoAccept() {
  acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket sock) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open() || stopping) {
        std::lock_guard lk(mu);
        accepting_done = true;
        cv.notify_all();
        return;
      }
      // Too many open files and the like: wait a little and go on.
      auto t = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
      t->async_wait([this, t](error_code) { DoAccept(); });
      return;
    }
    error_code nec;
    sock.set_option(tcp::no_delay(true), nec);
    auto c = std::make_shared<Conn>(this, std::move(sock));
    Register(c);
    c->Start();
    DoAccept();
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (impl_) Shutdown(std::chrono::milliseconds(0));
}

Result<std::unique_ptr<Server>> Server::Listen(const std::string& address, uint16_t port, Handler handler,
                                               ServerOptions opts) {
  auto impl = std::make_unique<Impl>(std::move(handler), opts);
  std::string where = address + ":" + std::to_string(port);
  error_code ec;
  auto addr = net::ip::make_address(address, ec);
  if (ec) return Fail("listen tcp " + where + ": invalid address", ErrKind::Invalid);
  tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (ec) return Fail("listen tcp " + where + ": socket: " + ec.message(), ErrKind::IO);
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
  s.guard.emplace(s.ioc.get_executor());
  s.DoAccept();
  int n = std::max(1, s.opts.io_threads);
  for (int i = 0; i < n; i++) s.io_threads.emplace_back([&s] { s.ioc.run(); });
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
  net::post(s.ioc, [&s, &done] {
    error_code ec;
    s.acceptor.close(ec);
    done.set_value();
  });
  if (s.started && !s.io_threads.empty()) {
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
    s.guard.reset();
    // Let closing connections finish their last handlers, then stop.
    {
      std::unique_lock lk(s.mu);
      s.cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return s.conns.empty(); });
    }
    s.ioc.stop();
    for (auto& t : s.io_threads) t.join();
    s.io_threads.clear();
  }
  s.pool.Stop();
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
