// The LAN listener over Boost.Beast: the strand side of each connection
// (conn.h), the accept loop and the server's life. Each connection belongs
// to one event loop and its work is serialised on a strand; the handler runs
// on that strand and uses the socket directly (conn_io.cpp).
#include "http/server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/strings.h"
#include "http/conn.h"
#include "http/framing.h"
#include "logging/fold.h"
#include "logging/log.h"

namespace brl::http {

namespace {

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
}  // namespace

// The descriptors a server may hold by default (connections, and the spills
// and file copies of answers being sent): the open file limit less a reserve
// for the database, the files being read or copied and upload spills.
size_t DescriptorBudget() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{1} << 20;
  const size_t limit = static_cast<size_t>(rl.rlim_cur);
  const size_t reserve = std::max<size_t>(256, limit / 8);
  return std::max<size_t>(1, limit > 2 * reserve ? limit - reserve : limit / 2);
}

Server::Impl::Impl(Handler h, ServerOptions o)
    : handler(std::move(h)),
      opts(o),
      loops(o.io_threads, o.max_workers),
      acceptor(loops.at(0).ioc),
      acceptStrand(net::make_strand(loops.at(0).ioc)) {
  budget = opts.max_connections > 0 ? opts.max_connections : DescriptorBudget();
  high_water = std::max<size_t>(1, budget - budget / 8);
}

void Server::Impl::Register(const std::shared_ptr<Conn>& c) {
  std::lock_guard lk(mu);
  conns[c.get()] = c;
  if (c->address().empty()) return;
  c->JoinSilent(peers[c->address()].silent);
}

void Server::Impl::Heard(Conn* c) {
  std::lock_guard lk(mu);
  if (!c->Silent()) return;
  c->LeaveSilent(peers[c->address()].silent);
}

void Server::Impl::Unregister(Conn* c, const std::string& address) {
  std::lock_guard lk(mu);
  conns.erase(c);
  if (!address.empty()) {
    auto it = peers.find(address);
    if (it != peers.end()) {
      c->LeaveSilent(it->second.silent);
      if (--it->second.conns == 0) peers.erase(it);
    }
    counted--;
    if (counted + held_files.load() < budget / 2) crowded = false;
  }
  cv.notify_all();
}

std::shared_ptr<Conn> Server::Impl::TakeSilent() {
  for (;;) {
    Peer* most = nullptr;
    for (auto& [_, p] : peers)
      if (!p.silent.empty() && (!most || p.conns > most->conns)) most = &p;
    if (!most) return nullptr;
    Conn* c = most->silent.front();
    c->LeaveSilent(most->silent);
    auto it = conns.find(c);
    // One whose last owner let go is on its way out already.
    if (auto keep = it == conns.end() ? nullptr : it->second.lock()) return keep;
  }
}

std::shared_ptr<Conn> Server::Impl::TakeQueued() {
  Peer* most = nullptr;
  for (auto& [_, p] : peers)
    if (!p.waiting.empty() && (!most || p.conns > most->conns)) most = &p;
  if (!most) return nullptr;
  auto c = std::move(most->waiting.front());
  most->waiting.pop_front();
  return c;
}

bool Server::Impl::LeaveQueue(Conn* c) {
  std::lock_guard lk(mu);
  auto it = peers.find(c->address());
  if (it == peers.end()) return false;
  auto& q = it->second.waiting;
  auto at = std::find_if(q.begin(), q.end(), [c](const std::shared_ptr<Conn>& w) { return w.get() == c; });
  if (at == q.end()) return false;
  q.erase(at);
  return true;
}

bool Server::Impl::TakeHandler(const std::shared_ptr<Conn>& c) {
  if (c->address().empty() || opts.max_handlers_per_address == 0) return true;
  std::lock_guard lk(mu);
  Peer& p = peers[c->address()];
  if (p.running < opts.max_handlers_per_address) {
    p.running++;
    return true;
  }
  p.waiting.push_back(c);
  return false;
}

void Server::Impl::HandlerDone(const std::string& address) {
  if (address.empty() || opts.max_handlers_per_address == 0) return;
  std::shared_ptr<Conn> next;
  {
    std::lock_guard lk(mu);
    auto it = peers.find(address);
    if (it == peers.end()) return;
    Peer& p = it->second;
    if (p.waiting.empty()) {
      p.running--;
      return;
    }
    // The turn passes on: the count stays.
    next = std::move(p.waiting.front());
    p.waiting.pop_front();
  }
  next->Post([next] { next->RunWaiting(); });
}

void Server::Impl::DropWaiting() {
  std::vector<std::shared_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu);
    for (auto& [_, p] : peers) {
      for (auto& c : p.waiting) drop.push_back(std::move(c));
      p.waiting.clear();
    }
  }
}

std::vector<std::shared_ptr<Conn>> Server::Impl::Snapshot() {
  std::vector<std::shared_ptr<Conn>> out;
  std::lock_guard lk(mu);
  for (auto& [_, w] : conns)
    if (auto c = w.lock()) out.push_back(std::move(c));
  return out;
}

void ConnStream::OnClose(std::function<void()> cb) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      cbs_.push_back(std::move(cb));
      return;
    }
  }
  cb();
}

void ConnStream::End(const std::function<void(std::function<void()>)>& later) {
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

void OffStrand(const char* file, int line, const char* func) {
  std::fprintf(stderr, "%s:%d: %s: connection work off its strand\n", file, line, func);
  std::abort();
}

void Conn::Enter(Phase next) {
  const Phase was = phase();
  if (was == Phase::Closed) return;  // nothing comes after the close
  phase_.store(next, std::memory_order_relaxed);
  if (Counted(was) && !Counted(next)) srv_->RequestDone();
  if (HoldsTurn(was) && !HoldsTurn(next)) srv_->HandlerDone(address_);
}

Conn::~Conn() {
  DropTail();
  srv_->Unregister(this, address_);
}

void Conn::Start() {
  net::dispatch(strand_, [self = shared_from_this()] { self->ReadHeader(); });
}

void Conn::ReadHeader() {
  BRL_ON_STRAND();
  if (closed()) return;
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
bool Conn::NextRequest() {
  BRL_ON_STRAND();
  std::lock_guard lk(sock_mu_);
  if (closed() || pending_close_ || srv_->stopping || HasTail()) return false;
  StartHeaderRead();
  return true;
}

void Conn::StartHeaderRead() {
  BRL_ON_STRAND();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(srv_->opts.max_header_bytes));
  parser_->body_limit(boost::none);
  ahead_.clear();
  ahead_pos_ = 0;
  terms_.body_timed_out = false;
  // After an answer the connection may wait idle for the next request; its
  // header, once begun, must then be complete in time like the first one.
  const bool idle = served_ && buf_.size() == 0;
  Enter(idle ? Phase::Idle : Phase::ReadingHeader);  // the answered request's count ends here
  ArmHeaderTimer(idle);
  // A request already in the buffer is parsed from the loop, not from
  // inside the handler that answered the one before it.
  if (buf_.size() > 0) net::post(strand_, [self = shared_from_this()] { self->ParseHeader(); });
  else ReadMore([](Conn& c) { c.ParseHeader(); }, false);
}

// Reads more bytes into buf_, then calls next; with timed, a read that
// gets no byte within the body idle limit answers 408.
template <class F>
void Conn::ReadMore(F next, bool timed) {
  BRL_ON_STRAND();
  if (timed) ArmTimer(srv_->opts.body_idle, [](Conn& c) { c.OnBodyIdle(); });
  auto space = buf_.prepare(beast::read_size(buf_, 65536));
  sock_.async_read_some(space,
                        net::bind_executor(strand_, [self = shared_from_this(), next, timed](error_code ec, size_t n) {
                          // Closed, or the idle limit already answered (and a
                          // send limit may be armed by now: leave the timer).
                          if (self->closed() || ec == net::error::operation_aborted) return;
                          if (timed) self->timer_.cancel();
                          self->buf_.commit(n);
                          if (n > 0 && !self->heard_) self->OnFirstByte();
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
void Conn::ArmHeaderTimer(bool idle) {
  BRL_ON_STRAND();
  auto limit = idle ? srv_->opts.keep_alive_idle : srv_->opts.header_timeout;
  if (!idle && !heard_ && srv_->opts.first_byte_timeout.count() > 0)
    limit = std::min(limit, srv_->opts.first_byte_timeout);
  header_deadline_ = std::chrono::steady_clock::now() + limit;
  if (header_waiting_ && header_timer_.expiry() <= header_deadline_) return;
  WaitHeaderTimer();
}

void Conn::WaitHeaderTimer() {
  BRL_ON_STRAND();
  header_timer_.expires_at(header_deadline_);  // ends a wait that would expire later
  header_waiting_ = true;
  const uint64_t gen = ++header_gen_;
  header_timer_.async_wait(net::bind_executor(strand_, [self = shared_from_this(), gen](error_code ec) {
    if (gen != self->header_gen_) return;  // replaced, or the connection closed
    self->header_waiting_ = false;
    if (ec || !self->ReadingHeaderNow()) return;
    if (std::chrono::steady_clock::now() < self->header_deadline_) return self->WaitHeaderTimer();
    self->OnHeaderTimeout();
  }));
}

// No complete header in time: 408 and a close; an idle kept-alive
// connection just closes.
void Conn::OnHeaderTimeout() {
  BRL_ON_STRAND();
  if (!ReadingHeaderNow()) return;
  if (phase() == Phase::Idle) return CloseNow();
  error_code ec;
  sock_.cancel(ec);
  WriteRaw(408, "Request Timeout");
}

// Feeds buffered bytes to the parser until the header is complete.
void Conn::ParseHeader() {
  BRL_ON_STRAND();
  if (!ReadingHeaderNow()) return;
  // The next request began after an idle wait: from now on its header must
  // be complete in time (armed once more bytes are needed; none for a
  // header that came whole).
  const bool began = phase() == Phase::Idle && buf_.size() > 0;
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
    if (began) {
      Enter(Phase::ReadingHeader);
      ArmHeaderTimer(false);
    }
    ReadMore([](Conn& c) { c.ParseHeader(); }, false);
    return;
  }
}

void Conn::OnHeader(error_code ec) {
  BRL_ON_STRAND();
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
  auto req = MakeRequest();
  if (!req) return;
  BeginRequest(std::move(req));
  // Small bodies (every form) are read here, holding no thread while the
  // client is slow; a large one is read by its handler.
  bool large = req_->content_length > static_cast<int64_t>(kReadAhead);
  if (parser_->is_done() || (terms_.need_continue && large)) return RunRequest();
  if (terms_.need_continue) {
    terms_.sent_continue = true;
    Enqueue(std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n"), nullptr);
  }
  ReadAhead();
}

std::unique_ptr<Request> Conn::MakeRequest() {
  BRL_ON_STRAND();
  auto& msg = parser_->get();
  // The connection's last request is filled again: its strings keep their room.
  auto req = spare_req_ ? std::move(spare_req_) : std::make_unique<Request>(NewBody());
  auto view = [](auto s) { return std::string_view(s.data(), s.size()); };
  req->method.assign(view(msg.method_string()));
  req->target.assign(view(msg.target()));
  req->proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  int hosts = 0;
  for (const auto& f : msg) {
    req->header.Add(view(f.name_string()), view(f.value()));
    if (f.name() == bhttp::field::host) hosts++;
  }
  if (IsPlainTarget(req->target)) {
    req->path.assign(req->target);
    req->raw_path.assign(req->target);
    req->raw_query.clear();
  } else {
    auto t = ParseRequestTarget(req->target);
    if (!t || (t->path == "*" && req->method != "OPTIONS")) {
      WriteRaw(400, "Bad Request: invalid request target");
      return nullptr;
    }
    req->path = std::move(t->path);
    req->raw_path = std::move(t->raw_path);
    req->raw_query = std::move(t->raw_query);
  }
  if (const std::string* host = req->header.Find("Host")) req->host.assign(*host);
  else req->host.clear();
  if (msg.version() >= 11 && hosts == 0) {
    WriteRaw(400, "Bad Request: missing required Host header");
    return nullptr;
  }
  if (hosts > 1) {
    WriteRaw(400, "Bad Request: too many Host headers");
    return nullptr;
  }
  // A coding after "chunked" leaves the body's end unknown (RFC 9112 6.3).
  if (msg.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) {
    WriteRaw(400, "Bad Request: unsupported transfer encoding");
    return nullptr;
  }
  // Chunked last but other codings before it: none of them is ours to undo.
  if (parser_->chunked() && !LoneChunked(msg)) {
    WriteRaw(501, "Not Implemented: transfer coding");
    return nullptr;
  }
  if (auto cl = parser_->content_length()) req->content_length = static_cast<int64_t>(*cl);
  else if (!parser_->chunked()) req->content_length = 0;
  req->remote_addr = remote_;
  req->spill_floor = srv_->opts.min_spill_free;
  return req;
}

void Conn::BeginRequest(std::unique_ptr<Request> req) {
  BRL_ON_STRAND();
  auto& msg = parser_->get();
  terms_.http10 = msg.version() == 10;
  terms_.keep_alive = msg.keep_alive();
  terms_.head = req->method == "HEAD";
  terms_.need_continue = str::EqualFold(str::Trim(req->header.Get("Expect")), "100-continue") && !parser_->is_done();
  terms_.sent_continue = false;
  terms_.window = false;
  srv_->active++;
  Enter(Phase::ReadingBody);
  req_ = std::move(req);
}

void Conn::ReadAhead() {
  BRL_ON_STRAND();
  if (closed() || pending_close_) return AbortRequest();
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
void Conn::OnBodyIdle() {
  BRL_ON_STRAND();
  if (!Counted(phase())) return;
  terms_.body_timed_out = true;
  error_code ec;
  sock_.cancel(ec);
  AbortRequest();
  WriteRaw(408, "Request Timeout");
}

// The request ends before its handler ran.
void Conn::AbortRequest() {
  BRL_ON_STRAND();
  if (!Counted(phase())) return;
  req_.reset();
  Enter(Phase::Draining);  // a refusal, or the close, is all that comes next
}

void Conn::RunRequest() {
  BRL_ON_STRAND();
  Enter(Phase::WaitingTurn);
  if (srv_->TakeHandler(shared_from_this())) return RunAdmitted();
  // Queued behind the address's slow answers: not for ever.
  ArmTimer(srv_->opts.header_timeout, [](Conn& c) { c.OnTurnTimeout(); });
}

void Conn::OnTurnTimeout() {
  BRL_ON_STRAND();
  // Its turn came as the limit passed: RunWaiting is on its way.
  if (phase() != Phase::WaitingTurn || !srv_->LeaveQueue(this)) return;
  RefuseWaiting("waited its turn for the header limit");
}

void Conn::CloseQueued() {
  BRL_ON_STRAND();
  if (phase() == Phase::WaitingTurn) RefuseWaiting("closed to make room near the descriptor limit");
}

void Conn::RefuseWaiting(std::string_view why) {
  BRL_ON_STRAND();
  timer_.cancel();
  logging::Folded().Info(address_, "http: a request waiting its turn was refused",
                         {{"remote", remote_}, {"why", std::string(why)}});
  AbortRequest();
  WriteRaw(503, "Service Unavailable: too many requests at once, try again");
}

void Conn::RunWaiting() {
  BRL_ON_STRAND();
  timer_.cancel();
  // Closed while it waited (the client gone, a shutdown): the turn passes on.
  if (closed() || pending_close_ || !req_) return srv_->HandlerDone(address_);
  RunAdmitted();
}

void Conn::RunAdmitted() {
  BRL_ON_STRAND();
  auto req = std::move(req_);
  Enter(Phase::RunningHandler);
  srv_->loops.RunBlocking(*loop_, [&] { RunHandler(*req); });
  KeepForReuse(std::move(req));
}

void Conn::OnFirstByte() {
  BRL_ON_STRAND();
  heard_ = true;
  if (!address_.empty()) srv_->Heard(this);
  // The header has its whole limit now, from when the connection opened; a
  // wait armed for the first byte finds the later deadline and waits on.
  if (phase() == Phase::ReadingHeader) header_deadline_ = opened_ + srv_->opts.header_timeout;
}

void Conn::CloseSilent() {
  BRL_ON_STRAND();
  if (!heard_) CloseNow();
}

// Moves body bytes from buf_ through the parser into out; need_more in ec
// when the buffer holds no more of them.
size_t Conn::PutBody(char* out, size_t n, error_code& ec) {
  BRL_ON_STRAND();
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
void Conn::Enqueue(std::shared_ptr<std::string> data, std::function<void(error_code)> done) {
  Out o;
  o.data = std::move(data);
  o.done = std::move(done);
  EnqueueOut(std::move(o));
}

void Conn::EnqueueOut(Out o) {
  BRL_ON_STRAND();
  if (closed()) {
    CloseFile(o);
    if (o.done) o.done(net::error::not_connected);
    return;
  }
  outq_.push_back(std::move(o));
  if (pumping_) return;
  pace_.Begin(std::chrono::steady_clock::now(), Acked());
  WriteNext();
}

// Writes the queue in order, stopping to wait while the socket is full; a
// wait in which the client takes no byte for the send limit closes the connection.
void Conn::WriteNext() {
  BRL_ON_STRAND();
  pumping_ = true;
  while (!outq_.empty()) {
    Out& o = outq_.front();
    if (closed()) return FailAll(net::error::not_connected);
    const int sent = SendSome(o);
    if (sent < 0) return FailAll(net::error::connection_reset);
    if (sent == 0) {
      ArmSendTimer();
      sock_.async_wait(tcp::socket::wait_write, net::bind_executor(strand_, [self = shared_from_this()](error_code ec) {
                         self->timer_.cancel();
                         if (ec) return self->FailAll(ec);
                         self->WriteNext();
                       }));
      return;
    }
    Out done = std::move(outq_.front());
    outq_.pop_front();
    CloseFile(done);
    if (done.done) done.done({});
  }
  pumping_ = false;
}

void Conn::ArmSendTimer() {
  BRL_ON_STRAND();
  ArmTimer(SendPace::Tick(PaceLimits(), Rated()), [](Conn& c) { c.OnSendTimer(); });
}

SendPace::Limits Conn::PaceLimits() const {
  return {srv_->opts.send_idle, Rated() ? srv_->opts.min_send_rate : 0, srv_->opts.send_rate_grace};
}

// Progress is what the client took since the last sample, whether or not
// the socket turned writable meanwhile.
void Conn::OnSendTimer() {
  BRL_ON_STRAND();
  if (closed() || !pumping_) return;  // an expiry that came as the wait ended
  switch (pace_.Sample(std::chrono::steady_clock::now(), Acked(), PaceLimits())) {
    case SendPace::Verdict::Ok: return ArmSendTimer();
    case SendPace::Verdict::Slow: LogSlowClose("below the minimum rate"); break;
    case SendPace::Verdict::Idle: LogSlowClose("took nothing for the send limit"); break;
  }
  OnSendStall();
}

void Conn::LogSlowClose(std::string_view why) {
  int queued = 0;
  if (::ioctl(sock_.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  uint64_t left = static_cast<uint64_t>(queued);
  for (const auto& q : {std::cref(outq_), std::cref(tail_)})
    for (const Out& o : q.get()) left += o.file_fd >= 0 ? o.file_len : o.data ? o.data->size() - o.sent : 0;
  logging::Folded().Info(address_, "http: a client took its answer too slowly, closed",
                         {{"remote", remote_},
                          {"why", std::string(why)},
                          {"taken", static_cast<int64_t>(Taken())},
                          {"left", static_cast<int64_t>(left)},
                          {"minRate", static_cast<int64_t>(srv_->opts.min_send_rate)}});
}

void Conn::StartRate() {
  BRL_ON_STRAND();
  if (srv_->opts.min_send_rate > 0 && !address_.empty() && !terms_.window) pace_.RateFrom(answer_from_);
  else pace_.NoRate();
}

uint64_t Conn::Acked() {
  int queued = 0;
  if (::ioctl(sock_.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  return written_ > static_cast<uint64_t>(queued) ? written_ - static_cast<uint64_t>(queued) : 0;
}

uint64_t Conn::Taken() {
  const uint64_t acked = Acked();
  return acked > answer_from_ ? acked - answer_from_ : 0;
}

void Conn::OnSendStall() {
  error_code ec;
  sock_.cancel(ec);
  FailAll(net::error::timed_out);
}

void Conn::FailAll(error_code ec) {
  BRL_ON_STRAND();
  while (!outq_.empty()) {
    auto o = std::move(outq_.front());
    outq_.pop_front();
    CloseFile(o);
    if (o.done) o.done(ec);
  }
  pumping_ = false;
  CloseNow();
}

// One timer per connection: the body read's idle limit or the send limit.
template <class F>
void Conn::ArmTimer(std::chrono::milliseconds limit, F on_expiry) {
  BRL_ON_STRAND();
  timer_.expires_after(limit);
  timer_.async_wait(net::bind_executor(strand_, [self = shared_from_this(), on_expiry](error_code ec) {
    if (!ec) on_expiry(*self);
  }));
}

// After the last byte of a response: next request, or close.
void Conn::ResponseDone(bool keep_alive, error_code ec) {
  BRL_ON_STRAND();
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
void Conn::WriteRaw(int status, std::string_view text) {
  BRL_ON_STRAND();
  terms_.keep_alive = false;
  Enter(Phase::Draining);
  Enqueue(std::make_shared<std::string>(PlainAnswer(status, text)),
          [self = shared_from_this()](error_code) { self->GracefulClose(); });
}

void Conn::GracefulClose() {
  BRL_ON_STRAND();
  if (closed()) return;
  Enter(Phase::Draining);
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  // Let the peer see the end before the socket goes; drop anything it still sends.
  auto buf = std::make_shared<std::array<char, 4096>>();
  auto timer = std::make_shared<net::steady_timer>(strand_, std::chrono::milliseconds(500));
  linger_ = timer;
  timer->async_wait([self = shared_from_this(), timer](error_code) { self->CloseNow(); });
  DrainUntilEof(buf, timer);
}

void Conn::DrainUntilEof(std::shared_ptr<std::array<char, 4096>> buf, std::shared_ptr<net::steady_timer> timer) {
  sock_.async_read_some(net::buffer(*buf),
                        net::bind_executor(strand_, [self = shared_from_this(), buf, timer](error_code ec, size_t) {
                          if (ec) {
                            timer->cancel();
                            self->CloseNow();
                            return;
                          }
                          self->DrainUntilEof(buf, timer);
                        }));
}

void Conn::CloseNow() {
  BRL_ON_STRAND();
  std::lock_guard lk(sock_mu_);
  if (closed()) return;
  if (stream_) {
    auto s = std::move(stream_);
    stream_.reset();
    s->End([self = shared_from_this()](std::function<void()> fn) {
      net::post(self->loop_->ioc, [self, fn = std::move(fn)] { self->srv_->loops.RunBlocking(*self->loop_, fn); });
    });
  }
  if (phase() == Phase::RunningHandler) {
    // Make the worker's reads and writes fail; the socket is closed once it is done.
    ::shutdown(sock_.native_handle(), SHUT_RDWR);
    pending_close_ = true;
    return;
  }
  req_.reset();
  Enter(Phase::Closed);
  if (auto t = linger_.lock()) t->cancel();
  timer_.cancel();
  header_gen_++;
  header_timer_.cancel();
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
}

// The handler returned with a stream: watch the socket for the client leaving.
void Conn::BeginStream() {
  BRL_ON_STRAND();
  if (!stream_ || closed() || pending_close_) {
    CloseNow();
    return;
  }
  WatchClient();
}

void Conn::WatchClient() {
  BRL_ON_STRAND();
  auto buf = std::make_shared<std::array<char, 1024>>();
  sock_.async_read_some(net::buffer(*buf),
                        net::bind_executor(strand_, [self = shared_from_this(), buf](error_code ec, size_t) {
                          if (ec) {
                            self->CloseNow();
                            return;
                          }
                          if (self->stream_) self->WatchClient();
                        }));
}

// Called from the stream (any thread). The write keeps the stream alive: its
// last owner may let go while the write is still queued.
void Conn::StreamSend(std::shared_ptr<std::string> data, std::shared_ptr<ConnStream> s) {
  net::post(strand_, [self = shared_from_this(), data = std::move(data), s]() mutable {
    self->Enqueue(std::move(data), [self, s](error_code ec) {
      s->pending_--;
      if (ec) self->CloseNow();
    });
  });
}

void Conn::StreamClose(bool chunked) {
  net::post(strand_, [self = shared_from_this(), chunked] {
    if (self->closed()) return;
    auto done = [self](error_code) { self->EndStream(); };
    if (chunked) self->Enqueue(std::make_shared<std::string>("0\r\n\r\n"), done);
    else self->Enqueue(std::make_shared<std::string>(), done);
  });
}

// Shutdown: end idle connections and streams now.
void Conn::StopIdle() {
  net::post(strand_, [self = shared_from_this()] {
    if (self->stream_) {
      self->EndStream();
    } else if (!Counted(self->phase()) && !self->pumping_) {
      self->CloseNow();
    }
  });
}

// Shutdown, any thread: a running handler holds the strand, so its reads
// and writes are made to fail from here; the rest happens on the strand.
void Conn::ForceClose() {
  {
    std::lock_guard lk(sock_mu_);
    if (!closed() && Counted(phase())) {
      ::shutdown(sock_.native_handle(), SHUT_RDWR);
      pending_close_ = true;
    }
  }
  net::post(strand_, [self = shared_from_this()] { self->CloseNow(); });
}

// Hands the tail to the strand's queue; done runs once it is sent. Strand only.
void Conn::QueueTail(std::function<void(error_code)> done) {
  BRL_ON_STRAND();
  for (auto& o : tail_) EnqueueOut(std::move(o));
  tail_.clear();
  tail_mem_ = 0;
  spilling_ = false;
  Enqueue(std::make_shared<std::string>(), std::move(done));
}

void Server::Impl::DoAccept() {
  Loop* target = &loops.at(next_loop++ % loops.size());
  acceptor.async_accept(
      target->ioc.get_executor(), net::bind_executor(acceptStrand, [this, target](error_code ec, Socket sock) {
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

bool Server::Impl::MakeRoom(std::shared_ptr<Conn>& victim, bool& queued) {
  // The answers' spills and file copies are descriptors too.
  const size_t used = counted + held_files.load();
  if (used < high_water) return true;
  // Near the budget: a connection that has sent nothing makes room, or else
  // the oldest request waiting its turn, each taken from the address that
  // holds the most, so that a new device is served.
  victim = TakeSilent();
  if (!victim) queued = (victim = TakeQueued()) != nullptr;
  if (!crowded) {
    crowded = true;
    logging::L().Warn("http: connections near the limit, closing those that sent nothing or wait their turn",
                      {{"limit", static_cast<int64_t>(budget)},
                       {"open", static_cast<int64_t>(counted)},
                       {"files", static_cast<int64_t>(held_files.load())}});
  }
  return used < budget || victim;
}

void Server::Impl::CloseVictim(const std::shared_ptr<Conn>& victim, bool queued) {
  if (victim) victim->Post([victim, queued] { queued ? victim->CloseQueued() : victim->CloseSilent(); });
}

bool Server::Impl::ReserveFile() {
  std::shared_ptr<Conn> victim;
  bool queued = false;
  {
    std::lock_guard lk(mu);
    if (!MakeRoom(victim, queued)) return false;
    held_files++;
  }
  CloseVictim(victim, queued);
  return true;
}

bool Server::Impl::Admit(const std::string& address, std::shared_ptr<Conn>& victim, bool& queued) {
  if (address.empty()) return true;
  std::lock_guard lk(mu);
  Peer& p = peers[address];
  if (opts.max_conns_per_address > 0 && p.conns >= opts.max_conns_per_address) {
    if (!p.refusing) {
      p.refusing = true;
      logging::Folded().Warn(address, "http: too many connections from one address, refusing more",
                             {{"remote", address}, {"limit", static_cast<int64_t>(opts.max_conns_per_address)}});
    }
    return false;
  }
  if (!MakeRoom(victim, queued)) {
    if (p.conns == 0) peers.erase(address);
    return false;
  }
  p.conns++;
  counted++;
  return true;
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
  std::shared_ptr<Conn> victim;
  bool queued = false;
  if (!Admit(address, victim, queued)) {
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
  CloseVictim(victim, queued);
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
    s.DropWaiting();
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

size_t Server::OpenConnectionsForTesting() const {
  std::lock_guard lk(impl_->mu);
  return impl_->conns.size();
}

size_t Server::ActiveRequestsForTesting() const { return impl_->active.load(); }

}  // namespace brl::http
