/*
 * Keeps a handler's answer in memory behind one mutex, so the test can read it while other threads
 * still write. A non-zero status marks the answer as committed: the first WriteHeader, Write,
 * Flush or StartStream sets it and takes a snapshot of the headers, which later header changes
 * don't touch. A stream appends to the same body as plain writes do. Serve ties it together by
 * building the request, running the handler on the calling thread and returning the recorder.
 */
#include "support/recorder.h"

#include <mutex>

#include "http/framing.h"

namespace brl::http {

// Held by shared_ptr from both the recorder and its stream, so a thread that keeps the stream can
// still call Send after the recorder is gone.
struct Recorder::Shared {
  mutable std::mutex mu;  // guards every field below
  Headers header;         // live, before commit
  Headers committed;      // snapshot at commit
  int status = 0;
  std::string body;
  size_t written = 0;
  bool flushed = false;
  bool head = false;
  bool aborted = false;
  std::shared_ptr<EventStream> stream;
};

namespace {

// closed_ and cbs_ are guarded by the shared mutex too, so no bytes are added once the stream is
// closed.
class RecStream : public EventStream {
 public:
  explicit RecStream(std::shared_ptr<Recorder::Shared> s) : s_(std::move(s)) {}
  bool Send(std::string data) override {
    std::lock_guard lk(s_->mu);
    if (closed_) return false;
    s_->body += data;
    s_->written += data.size();
    return true;
  }
  // Send stores its bytes at once, so nothing ever queues.
  size_t Pending() const override { return 0; }
  void Close() override { End(); }
  bool Closed() const override {
    std::lock_guard lk(s_->mu);
    return closed_;
  }
  // On a stream already closed the callback runs at once, on the caller's thread. It runs outside
  // the lock, as in End, so it may call Closed or Send without deadlock.
  void OnClose(std::function<void()> cb) override {
    {
      std::lock_guard lk(s_->mu);
      if (!closed_) {
        cbs_.push_back(std::move(cb));
        return;
      }
    }
    cb();
  }
  void End() {
    std::vector<std::function<void()>> cbs;
    {
      std::lock_guard lk(s_->mu);
      // Close and the recorder's destructor may both get here; the flag and the swap let each
      // callback run only once.
      if (closed_) return;
      closed_ = true;
      cbs.swap(cbs_);
    }
    for (auto& cb : cbs) cb();
  }

 private:
  std::shared_ptr<Recorder::Shared> s_;
  bool closed_ = false;
  std::vector<std::function<void()>> cbs_;
};

}  // namespace

Recorder::Recorder() : s_(std::make_shared<Shared>()) {}
Recorder::~Recorder() {
  if (auto st = std::dynamic_pointer_cast<RecStream>(stream())) st->End();
}

Headers& Recorder::Header() { return s_->header; }

void Recorder::WriteHeader(int status) {
  std::lock_guard lk(s_->mu);
  // The first status wins; later calls change nothing.
  if (s_->status) return;
  s_->status = status;
  s_->committed = s_->header;
}

Status Recorder::Write(std::string_view data) {
  std::lock_guard lk(s_->mu);
  if (s_->stream) return Fail("http: write on a streamed answer", ErrKind::Invalid);
  if (s_->aborted) return Fail("http: write on an aborted answer", ErrKind::IO);
  if (!s_->status) {
    s_->status = 200;
    // The type is detected from the first chunk alone, and before the snapshot, or headers() would
    // miss it.
    if (!s_->header.Has("Content-Type") && !s_->header.Has("Transfer-Encoding") && !data.empty())
      s_->header.Set("Content-Type", DetectContentType(data));
    s_->committed = s_->header;
  }
  if (!BodyAllowed(s_->status)) return Fail("http: request method or response status code does not allow body");
  s_->written += data.size();
  // After a 5-byte write to a HEAD request, Written() is 5 and body() is empty.
  if (!s_->head) s_->body.append(data);
  return Ok();
}

Status Recorder::Flush() {
  // Called before locking, as it takes the same non-recursive mutex. A status already set, say
  // 404, stays.
  WriteHeader(200);
  std::lock_guard lk(s_->mu);
  s_->flushed = true;
  return Ok();
}

bool Recorder::Committed() const {
  std::lock_guard lk(s_->mu);
  return s_->status != 0;
}
int Recorder::StatusCode() const {
  std::lock_guard lk(s_->mu);
  return s_->status;
}
size_t Recorder::Written() const {
  std::lock_guard lk(s_->mu);
  return s_->written;
}

std::shared_ptr<EventStream> Recorder::StartStream() {
  std::lock_guard lk(s_->mu);
  // A stream can only begin an answer: after any commit the handler gets nullptr.
  if (s_->status) return nullptr;
  s_->status = 200;
  s_->committed = s_->header;
  s_->flushed = true;
  s_->stream = std::make_shared<RecStream>(s_);
  return s_->stream;
}

void Recorder::Abort() {
  std::lock_guard lk(s_->mu);
  s_->aborted = true;
}

int Recorder::status() const {
  std::lock_guard lk(s_->mu);
  return s_->status ? s_->status : 200;
}
Headers Recorder::headers() const {
  std::lock_guard lk(s_->mu);
  return s_->status ? s_->committed : s_->header;
}
std::string Recorder::body() const {
  std::lock_guard lk(s_->mu);
  return s_->body;
}
bool Recorder::flushed() const {
  std::lock_guard lk(s_->mu);
  return s_->flushed;
}
bool Recorder::aborted() const {
  std::lock_guard lk(s_->mu);
  return s_->aborted;
}
std::shared_ptr<EventStream> Recorder::stream() const {
  std::lock_guard lk(s_->mu);
  return s_->stream;
}
void Recorder::SetHeadRequest(bool head) {
  std::lock_guard lk(s_->mu);
  s_->head = head;
}

std::unique_ptr<Recorder> Serve(const Handler& h, std::string_view method, std::string_view target, std::string body,
                                Headers headers) {
  auto rec = std::make_unique<Recorder>();
  auto req = Request::Make(method, target, std::move(body), std::move(headers));
  // A request that can't be built is answered with 400 and the handler never runs.
  if (!req) {
    Error(*rec, "400 Bad Request", 400);
    return rec;
  }
  req->remote_addr = "192.0.2.1:1234";
  rec->SetHeadRequest(method == "HEAD");
  h(*rec, *req);
  return rec;
}

}  // namespace brl::http
