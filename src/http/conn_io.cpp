// The handler's side of a connection: its body reader and response writer
// over the socket, and the sends that leave a tail for the strand.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <typeinfo>

#include <boost/asio/post.hpp>
#include <boost/beast/core/read_size.hpp>

#include "common/strings.h"
#include "http/conn.h"
#include "http/framing.h"
#include "logging/fold.h"
#include "logging/log.h"

namespace brl::http {

// Sends from o what the socket takes now: 1 once o is sent whole, 0 when
// the socket is full, -1 when the connection is lost (errno says why).
int Conn::SendSome(Out& o) {
  for (;;) {
    const bool file = o.file_fd >= 0;
    const size_t left = file     ? static_cast<size_t>(std::min<uint64_t>(o.file_len, 1 << 30))
                        : o.data ? o.data->size() - o.sent
                                 : 0;
    if (left == 0) return 1;
    off_t off = static_cast<off_t>(o.file_off);
    ssize_t n = file ? ::sendfile(sock_.native_handle(), o.file_fd, &off, left)
                     : ::send(sock_.native_handle(), o.data->data() + o.sent, left, MSG_NOSIGNAL);
    if (n > 0) {
      written_ += static_cast<uint64_t>(n);
      if (file) {
        o.file_off += static_cast<uint64_t>(n);
        o.file_len -= static_cast<uint64_t>(n);
      } else {
        o.sent += static_cast<size_t>(n);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n == 0) errno = file ? EIO : EPIPE;  // a file that ended early
    return -1;
  }
}

namespace {
Status Lost(int err) { return Fail(std::string("http: connection lost: ") + std::strerror(err), ErrKind::IO); }
Status NoRoom() { return Fail("http: no room left to hold an answer for a slow client", ErrKind::IO); }

// One of the kMaxSendWaits places of a handler waiting for its client, held while it waits.
class SendWaitSlot {
 public:
  explicit SendWaitSlot(std::atomic<int>& n) : n_(n), held_(n.fetch_add(1) < kMaxSendWaits) {
    if (!held_) n_--;
  }
  ~SendWaitSlot() {
    if (held_) n_--;
  }
  SendWaitSlot(const SendWaitSlot&) = delete;
  SendWaitSlot& operator=(const SendWaitSlot&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<int>& n_;
  const bool held_;
};
}  // namespace

// Sends the tail's front while the socket takes it, without waiting. The
// spill being written stays at the back even once sent.
Status Conn::PumpTail() {
  while (!tail_.empty()) {
    Out& o = tail_.front();
    const size_t before = o.data ? o.data->size() - o.sent : 0;
    const int r = SendSome(o);
    if (o.data) tail_mem_ -= before - (o.data->size() - o.sent);
    if (r < 0) return Lost(errno);
    if (r == 0) return Ok();
    if (spilling_ && tail_.size() == 1) return Ok();
    CloseFile(o);
    tail_.pop_front();
  }
  return Ok();
}

template <class F>
int Conn::HoldFile(F open_fd) {
  if (!srv_->ReserveFile()) return -1;
  const int fd = open_fd();
  if (fd < 0) srv_->held_files--;
  return fd;
}

void Conn::CloseFile(Out& o) {
  if (o.file_fd < 0) return;
  ::close(o.file_fd);
  o.file_fd = -1;
  srv_->held_files--;
}

// The tail holds bytes still to send (an emptied spill being written does not count).
bool Conn::HasTail() const {
  if (tail_.empty()) return false;
  if (tail_.size() > 1 || !spilling_) return true;
  return tail_.front().file_len > 0;
}

void Conn::DropTail() {
  for (auto& o : tail_) CloseFile(o);
  tail_.clear();
  tail_mem_ = 0;
  spilling_ = false;
}

// Opens an unnamed file for the rest of an answer, in the request's spill
// folder, while it leaves the free space the server keeps; -1 otherwise.
int Conn::OpenSpill() {
  const std::string dir = handling_ && !handling_->spill_dir.empty() ? handling_->spill_dir : "/tmp";
  const uint64_t floor = handling_ ? handling_->spill_floor : srv_->opts.min_spill_free;
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0 || uint64_t(fs.f_bavail) * fs.f_frsize < floor + kSpillCheckEvery) return -1;
  return HoldFile([&dir] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
}

// Sends from the front of d what the socket takes now, until d is empty or
// the socket is full.
Status Conn::SendNow(std::string_view& d, int flags) {
  while (!d.empty()) {
    ssize_t n = ::send(sock_.native_handle(), d.data(), d.size(), flags);
    if (n > 0) {
      written_ += static_cast<uint64_t>(n);
      d.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Ok();
    return Lost(n < 0 ? errno : EPIPE);
  }
  return Ok();
}

// Sends the front of d straight to a client that keeps taking it, so a
// long page is not copied into a spill file and out again: the handler waits
// for the socket at most kTakenWait at a time and kTakenBudget in all, as
// one of the kMaxSendWaits. What is left once the client stops taking goes
// to the spill as before, so a slow reader still holds no thread.
Status Conn::SendWhileTaken(std::string_view& d) {
  SendWaitSlot slot(srv_->send_waits);
  if (!slot.held()) return Ok();
  const auto until = std::chrono::steady_clock::now() + kTakenBudget;
  while (!d.empty() && std::chrono::steady_clock::now() < until) {
    pollfd p{sock_.native_handle(), POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(kTakenWait.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !(p.revents & POLLOUT)) return Ok();  // not taking (or gone: the spill's send says so)
    BRL_TRY(PumpTail());
    if (HasTail()) continue;
    BRL_TRY(SendNow(d, MSG_NOSIGNAL));
  }
  return Ok();
}

// Keeps d for the strand to send: in memory up to kMaxTail, then in a
// spill file, so the handler never waits for the client.
Status Conn::Keep(std::string_view d) {
  // Only a write past the in-memory bound by itself (a page sent whole):
  // a page sent piece by piece as it is drawn spills as before, so its
  // handler does not wait and its drawing is not held longer.
  if (!spilling_ && d.size() > kMaxTail) BRL_TRY(SendWhileTaken(d));
  if (d.empty()) return Ok();
  if (!spilling_ && tail_mem_ + d.size() <= kMaxTail) {
    if (tail_.empty() || !tail_.back().data) {
      Out o;
      o.data = std::make_shared<std::string>();
      tail_.push_back(std::move(o));
    }
    tail_.back().data->append(d);
    tail_mem_ += d.size();
    return Ok();
  }
  if (!spilling_) {
    int fd = OpenSpill();
    if (fd < 0) return SendWaiting(d);
    Out o;
    o.file_fd = fd;
    tail_.push_back(std::move(o));
    spilling_ = true;
    spill_unchecked_ = 0;
  }
  Out& f = tail_.back();
  spill_unchecked_ += d.size();
  if (spill_unchecked_ >= kSpillCheckEvery) {
    // The disk must keep its floor while the spill grows.
    spill_unchecked_ = 0;
    struct statvfs fs {};
    const uint64_t floor = handling_ ? handling_->spill_floor : srv_->opts.min_spill_free;
    if (::fstatvfs(f.file_fd, &fs) != 0 || uint64_t(fs.f_bavail) * fs.f_frsize < floor) return NoRoom();
  }
  while (!d.empty()) {
    ssize_t n = ::pwrite(f.file_fd, d.data(), d.size(), static_cast<off_t>(f.file_off + f.file_len));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(std::string("http: could not hold an answer: ") + std::strerror(errno), ErrKind::IO);
    f.file_len += static_cast<uint64_t>(n);
    d.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// No spill could be made: the handler sends d itself, waiting for the
// client, as one of at most kMaxSendWaits handlers over every address.
Status Conn::SendWaiting(std::string_view d) {
  SendWaitSlot slot(srv_->send_waits);
  if (!slot.held()) return NoRoom();
  BRL_TRY(FlushTail(true));
  while (!d.empty()) {
    BRL_TRY(SendNow(d, MSG_NOSIGNAL));
    if (!d.empty()) BRL_TRY(WaitTaken());
  }
  return Ok();
}

Status Conn::HandlerSend(std::string_view a, std::string_view b, bool more) {
  BRL_TRY(PumpTail());
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  // A head and its body in one call: one segment where they fit, not two.
  // What is left (the socket full, an error) goes the one-at-a-time way.
  while (!HasTail() && !a.empty() && !b.empty()) {
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    ssize_t n = ::sendmsg(sock_.native_handle(), &m, flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written_ += static_cast<uint64_t>(n);
    size_t k = static_cast<size_t>(n), from_a = std::min(k, a.size());
    a.remove_prefix(from_a);
    b.remove_prefix(k - from_a);
  }
  for (std::string_view d : {a, b}) {
    // Sending does not touch the tail: bytes that wait there go first.
    if (!HasTail()) BRL_TRY(SendNow(d, flags));
    BRL_TRY(Keep(d));
  }
  return Ok();
}

// The kernel copies file pages to the socket; what does not fit now is
// sent by the strand after the handler, from a copy of the descriptor.
Status Conn::HandlerSendFile(int fd, uint64_t offset, uint64_t length) {
  BRL_TRY(PumpTail());
  off_t off = static_cast<off_t>(offset);
  while (length > 0) {
    // Bytes that already wait (the header) go first: the file waits behind them.
    ssize_t n = -1;
    int err = EAGAIN;
    if (!HasTail()) {
      n = ::sendfile(sock_.native_handle(), fd, &off, static_cast<size_t>(std::min<uint64_t>(length, 1 << 30)));
      err = errno;
    }
    if (n > 0) {
      written_ += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      int dup = HoldFile([fd] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
      if (dup < 0) {
        BRL_TRY(FlushTail());
        continue;
      }
      // What is written after the file goes after it.
      if (spilling_ && tail_.back().file_len == 0) {
        CloseFile(tail_.back());
        tail_.pop_back();
      }
      spilling_ = false;
      Out o;
      o.file_fd = dup;
      o.file_off = static_cast<uint64_t>(off);
      o.file_len = length;
      tail_.push_back(std::move(o));
      return Ok();
    }
    return Fail(n == 0 ? "http: file ended early" : std::string("http: connection lost: ") + std::strerror(err),
                ErrKind::IO);
  }
  return Ok();
}

// Sends the whole tail from the handler's thread, waiting for the socket.
Status Conn::FlushTail(bool slot_held) {
  std::optional<SendWaitSlot> slot;
  for (;;) {
    BRL_TRY(PumpTail());
    if (!HasTail()) break;
    if (!slot_held && !slot) {
      slot.emplace(srv_->send_waits);
      if (!slot->held()) return NoRoom();
    }
    BRL_TRY(WaitTaken());
  }
  DropTail();
  return Ok();
}

// Waits for the socket on the handler's thread, at most limit.
Status Conn::WaitSocket(short events, std::chrono::milliseconds limit, bool* timed_out) {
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

Status Conn::WaitTaken() {
  const SendPace::Limits limits{srv_->opts.send_idle, 0, {}};
  SendPace pace;
  pace.Begin(std::chrono::steady_clock::now(), Acked());
  for (;;) {
    bool timed_out = false;
    auto st = WaitSocket(POLLOUT, SendPace::Tick(limits, false), &timed_out);
    if (st || !timed_out) return st;
    if (pace.Sample(std::chrono::steady_clock::now(), Acked(), limits) == SendPace::Verdict::Idle) {
      LogSlowClose("took nothing for the send limit");
      return Fail("http: the client did nothing within the time limit", ErrKind::IO);
    }
  }
}

Result<size_t> Conn::ReadBodySync(char* buf, size_t n) {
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
  if (terms_.need_continue && !terms_.sent_continue) {
    terms_.sent_continue = true;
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
        terms_.keep_alive = false;
        return Fail("http: failed to read body: " + ec.message(), ErrKind::IO);
      }
    } else if (parser_->is_done()) {
      return size_t{0};
    }
    if (eof_) {
      terms_.keep_alive = false;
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
        terms_.keep_alive = false;
        terms_.body_timed_out = timed_out;
        return Fail(timed_out ? "http: request body timed out" : st.error().message(), ErrKind::IO);
      }
      continue;
    }
    terms_.keep_alive = false;
    return Fail(std::string("http: failed to read body: ") + std::strerror(errno), ErrKind::IO);
  }
}

class ConnBody : public BodyReader {
 public:
  explicit ConnBody(Conn* c) : c_(c) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (done_) return size_t{0};
    auto r = c_->ReadBodySync(buf, n);
    if (r && *r == 0) done_ = true;
    return r;
  }
  void Reset() { done_ = false; }
  const Conn* conn() const { return c_; }

 private:
  Conn* c_;
  bool done_ = false;
};

std::unique_ptr<BodyReader> Conn::NewBody() { return std::make_unique<ConnBody>(this); }

void Conn::KeepForReuse(std::unique_ptr<Request> req) {
  req->Reuse();
  // A handler may have put its own reader in place (a limit around this one).
  BodyReader* b = req->body.get();
  if (b && typeid(*b) == typeid(ConnBody) && static_cast<ConnBody*>(b)->conn() == this)
    static_cast<ConnBody*>(b)->Reset();
  else req->body = NewBody();
  spare_req_ = std::move(req);
}

class ConnWriter : public ResponseWriter {
 public:
  // The connection's own header lists are used again for each answer, so
  // their fields' room is kept from one request to the next.
  ConnWriter(Conn* c, Request& r) : c_(c), r_(r), h_(c->answer_fields_), sent_(c->sent_fields_) {
    h_.clear();
    sent_.clear();
  }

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
    if (c_->terms_.body_timed_out) {
      // The body stopped coming: whatever the handler made of that, the answer is 408.
      status = 408;
      h_.clear();
      h_.Set("Content-Type", "text/plain; charset=utf-8");
      buf_ = "408 Request Timeout";
      written_ = buf_.size();
      swallow_ = true;
      c_->terms_.keep_alive = false;
    }
    status_ = status;
    std::swap(sent_, h_);
    h_.clear();
    moved_ = true;
    body_ok_ = BodyAllowed(status);
    if (const std::string* cl = sent_.Find("Content-Length")) {
      const std::string_view t = str::TrimView(*cl);
      auto n = t.find_first_not_of("0123456789") == std::string::npos ? str::ParseInt(t) : std::nullopt;
      if (n) declared_ = *n;
      else sent_.Del("Content-Length");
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
    if (c_->terms_.head) return Ok();
    if (!wire_) {
      if (declared_ < 0 && buf_.size() + d.size() <= kWriteBuffer) {
        buf_.append(d);  // small answers get a Content-Length
        return Ok();
      }
      if (buf_.empty() && !chunked_) {
        // Header and data in one write, without copying the data.
        std::string_view head = HeaderText(false, d);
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
    if (stream_ || failed_ || c_->terms_.head || chunked_ || !status_ || declared_ < 0 || !body_ok_ || swallow_ ||
        written_ + length > static_cast<uint64_t>(declared_))
      return ResponseWriter::WriteFile(fd, offset, length);
    if (!wire_) {
      BRL_TRY(Commit(false, length > 0));
    }
    written_ += length;
    auto st = c_->HandlerSendFile(fd, offset, length);
    if (!st) {
      failed_ = true;
      c_->terms_.keep_alive = false;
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
    c_->Post([c = c_->shared_from_this(), s] { c->stream_ = s; });
    return stream_;
  }

  // After the handler: the rest of the answer, then the connection goes on.
  void Finish() {
    auto self = c_->shared_from_this();
    if (stream_) {
      c_->Post([self] {
        self->Enter(Conn::Phase::Streaming);  // the request's count ends here
        self->BeginStream();
      });
      return;
    }
    if (!status_) WriteHeader(200);
    if (declared_ >= 0 && written_ < static_cast<size_t>(declared_) && !c_->terms_.head) c_->terms_.keep_alive = false;
    // The head and a small answer's body go out together, neither copied.
    std::string_view head, body;
    if (!wire_) {
      head = HeaderText(true);
      body = buf_;
      wire_ = true;
    } else if (chunked_) {
      head = "0\r\n\r\n";
    }
    error_code ec;
    if (!head.empty() && !failed_ && !Send(head, body)) ec = net::error::connection_reset;
    if (failed_) ec = net::error::connection_reset;
    if (!c_->HasTail()) c_->DropTail();  // an emptied spill
    bool ka = c_->terms_.keep_alive && !failed_;
    if (!ec && ka && c_->NextRequest()) return;
    c_->Post([self, ka, ec] {
      self->Enter(Conn::Phase::Writing);
      self->StartRate();
      if (!ec && self->HasTail()) {
        // The client is slow to take the answer: the strand sends the rest,
        // and only then reads the next request.
        self->QueueTail([self, ka](error_code e) { self->ResponseDone(ka, e); });
        return;
      }
      self->DropTail();
      self->ResponseDone(ka, ec);
    });
  }

  void Abort() override {
    // A fault after the answer began: the rest cannot be framed; close.
    c_->terms_.keep_alive = false;
    failed_ = true;
  }

 private:
  // held: body bytes follow at once, so the kernel may hold these back.
  // Empty: sends what an earlier call left.
  Status Send(std::string_view a, std::string_view b = {}, bool held = false) {
    auto st = a.empty() && b.empty() ? c_->FlushTail() : c_->HandlerSend(a, b, held);
    if (!st) {
      failed_ = true;
      c_->terms_.keep_alive = false;
    }
    return st;
  }

  // sniff: the first body bytes when they are not in buf_. Called once: it
  // edits the fields taken at WriteHeader in place. The text is in the
  // connection's head buffer, good until the next answer's.
  std::string_view HeaderText(bool final, std::string_view sniff = {}) {
    HeadFraming f;
    f.status = status_;
    f.final = final;
    f.streaming = streaming_;
    f.head = c_->terms_.head;
    f.http10 = c_->terms_.http10;
    f.declared = declared_;
    f.written = written_;
    f.keep_alive = c_->terms_.keep_alive && !c_->srv_->stopping;
    FrameResponseHead(sent_, buf_.empty() ? sniff : std::string_view(buf_), f, c_->head_text_);
    if (f.chunked) chunked_ = true;
    c_->terms_.keep_alive = f.keep_alive;
    return c_->head_text_;
  }

  // more: body bytes follow at once, so the kernel may hold these back.
  Status Commit(bool final, bool more = false) {
    std::string_view head = HeaderText(final);
    wire_ = true;
    const std::string chunk = chunked_ && !buf_.empty() ? ChunkFrame(buf_) : std::string();
    auto st = Send(head, chunked_ ? std::string_view(chunk) : std::string_view(buf_), more);
    buf_.clear();
    return st;
  }

  Conn* c_;
  Request& r_;
  Headers &h_, &sent_;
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

void Conn::RunHandler(Request& req) {
  // The handler runs inside the strand's turn: nothing else of this connection runs meanwhile.
  BRL_ON_STRAND();
  ConnWriter w(this, req);
  handling_ = &req;
  answer_from_ = written_;
  try {
    srv_->handler(w, req);
  } catch (const std::exception& e) {
    logging::Folded().Log(logging::Level::Error, address_, "http: panic serving",
                          {{"remote", req.remote_addr}, {"err", std::string(e.what())}});
    if (!w.Committed()) Error(w, "500 Internal Server Error", 500);
    else w.Abort();
  } catch (...) {
    logging::Folded().Log(logging::Level::Error, address_, "http: panic serving",
                          {{"remote", req.remote_addr}, {"err", "unknown exception"}});
    if (!w.Committed()) Error(w, "500 Internal Server Error", 500);
    else w.Abort();
  }
  // A body the handler left unread is not drained: the answer goes first,
  // then the connection closes. One read ahead whole is simply dropped.
  if (!parser_->is_done()) terms_.keep_alive = false;
  std::string().swap(ahead_);
  ahead_pos_ = 0;
  // The window's own requests are the operator's: no rate is asked of them.
  terms_.window = req.window_mark;
  w.Finish();
  handling_ = nullptr;
}

}  // namespace brl::http
