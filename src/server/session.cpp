/*
 * Gives each request its own copy of the session. LoadAndSave loads it by the cookie's token and
 * puts it in the request context, the accessors read and change that copy, and commit writes it to
 * the store and sets the cookie. The save runs once, at the handler's first output or after it
 * returns without any, because the cookie must go out with the headers. Session changes therefore
 * have to come before the first output. RenewToken and Destroy also delete the old store entry at
 * once, without waiting for commit.
 */
#include "server/session.h"

#include <mutex>

#include "http/cookies.h"

namespace brl::server {

namespace {
// A key no plain text key of the identity middleware can equal.
constexpr std::string_view kSessionKey{"\0server.session", 15};
}  // namespace

// Shared by the accessors through the request context. status tells commit whether to do nothing,
// save, or expire the cookie; a zero deadline means none has been set yet.
struct SessionManager::State {
  std::mutex mu;       // guards token, values and deadline
  std::string token;   // "" until first saved
  bool fresh = false;  // token made in this request, not loaded from the store
  SessionValues values;
  Clock::time_point deadline{};
  enum class Status { Unmodified, Modified, Destroyed } status = Status::Unmodified;
};

namespace {

// Delegates to the adapter's writer and saves the session just before the
// answer is committed, so the cookie can still go with it. When the session
// cannot be saved the answer becomes 500 and the handler's own is dropped.
class SavingWriter : public http::ResponseWriter {
 public:
  // Both inner and what save refers to must outlive this writer; LoadAndSave keeps them alive for
  // the whole call.
  SavingWriter(http::ResponseWriter& inner, std::function<bool()> save) : inner_(inner), save_(std::move(save)) {}
  http::Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override {
    if (!Save()) return Refuse();
    inner_.WriteHeader(status);
  }
  Status Write(std::string_view data) override {
    if (!Save()) {
      Refuse();
      return Fail("session could not be saved");
    }
    return inner_.Write(data);
  }
  // Passed on whole, so the adapter can still hand the file to the kernel.
  Status WriteFile(int fd, uint64_t offset, uint64_t length) override {
    if (!Save()) {
      Refuse();
      return Fail("session could not be saved");
    }
    return inner_.WriteFile(fd, offset, length);
  }
  Status Flush() override {
    if (!Save()) {
      Refuse();
      return Fail("session could not be saved");
    }
    return inner_.Flush();
  }
  bool Committed() const override { return inner_.Committed(); }
  int StatusCode() const override { return inner_.StatusCode(); }
  size_t Written() const override { return inner_.Written(); }
  // Null when the session could not be saved; the 500 has then been sent if nothing was committed
  // before.
  std::shared_ptr<http::EventStream> StartStream() override {
    if (!Save()) {
      Refuse();
      return nullptr;
    }
    return inner_.StartStream();
  }
  void Abort() override { inner_.Abort(); }
  // False when the session could not be saved.
  bool Save() {
    if (saved_ || inner_.Committed()) return ok_;
    // Set before the call, so a failed save is not tried again and later calls get the same false.
    saved_ = true;
    ok_ = save_();
    return ok_;
  }
  void Refuse() {
    // Answers through inner_, because this writer would meet the failed save again and call Refuse
    // without end.
    if (!inner_.Committed()) http::Error(inner_, http::StatusText(500), 500);
  }

 private:
  http::ResponseWriter& inner_;
  std::function<bool()> save_;
  bool saved_ = false;
  bool ok_ = true;
};

}  // namespace

http::Handler SessionManager::LoadAndSave(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // Declared before serial so that it is destroyed after it: the mutex must still exist when
    // serial unlocks it.
    std::shared_ptr<std::mutex> held;
    std::unique_lock<std::mutex> serial;
    if (serialise_ && serialise_(r)) {
      if (auto tok = r.Cookie(opt_.cookieName); tok && !tok->empty()) {
        // Taken before the store is read and held until the save is done, so the next request with
        // this token sees what this one stored.
        held = tokenLock(*tok);
        serial = std::unique_lock(*held);
      }
    }
    auto st = std::make_shared<State>();
    if (auto tok = r.Cookie(opt_.cookieName); tok && !tok->empty()) {
      if (auto found = store_.Find(*tok)) {
        // Only a token the store knows is adopted. With an unknown one the state stays empty, and
        // a later save makes a new token.
        st->token = *tok;
        st->values = std::move(found->values);
        st->deadline = found->deadline;
      }
    }
    r.ctx.Set(std::string(kSessionKey), st);
    SavingWriter sw(w, [&] { return commit(*st, w.Header()).has_value(); });
    http::ResponseWriter& out = sw;
    next(out, r);
    if (!sw.Save()) sw.Refuse();
  };
}

// The map holds weak pointers, so a mutex lives only while some request holds it. Finding and
// creating happen under locksMu_, so simultaneous requests with one token share one mutex.
std::shared_ptr<std::mutex> SessionManager::tokenLock(const std::string& token) {
  std::lock_guard lock(locksMu_);
  if (locks_.size() > 256) std::erase_if(locks_, [](const auto& kv) { return kv.second.expired(); });
  auto& slot = locks_[token];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

// Null when LoadAndSave did not handle the request; reads then find nothing, and Put and Remove do
// nothing.
std::shared_ptr<SessionManager::State> SessionManager::state(const http::Request& r) const {
  auto p = r.ctx.Get<std::shared_ptr<State>>(kSessionKey);
  return p ? *p : nullptr;
}

std::optional<SessionValue> SessionManager::Get(const http::Request& r, std::string_view key) const {
  auto s = state(r);
  if (!s) return std::nullopt;
  std::lock_guard lock(s->mu);
  auto it = s->values.find(key);
  if (it == s->values.end()) return std::nullopt;
  return it->second;
}

// An integer comes back as decimal text, 42 as "42". GetInt does not convert the other way: a
// string gives it nullopt.
std::string SessionManager::GetString(const http::Request& r, std::string_view key) const {
  auto v = Get(r, key);
  if (!v) return "";
  if (auto* t = std::get_if<std::string>(&*v)) return *t;
  return std::to_string(std::get<int64_t>(*v));
}

std::optional<int64_t> SessionManager::GetInt(const http::Request& r, std::string_view key) const {
  auto v = Get(r, key);
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(&*v)) return *i;
  return std::nullopt;
}

std::string SessionManager::Token(const http::Request& r) const {
  auto s = state(r);
  if (!s) return "";
  std::lock_guard lock(s->mu);
  return s->token;
}

bool SessionManager::Exists(const http::Request& r, std::string_view key) const { return Get(r, key).has_value(); }

void SessionManager::Put(http::Request& r, std::string key, SessionValue value) {
  auto s = state(r);
  if (!s) return;
  std::lock_guard lock(s->mu);
  s->values[std::move(key)] = std::move(value);
  s->status = State::Status::Modified;
}

void SessionManager::Remove(http::Request& r, std::string_view key) {
  auto s = state(r);
  if (!s) return;
  std::lock_guard lock(s->mu);
  auto it = s->values.find(key);
  // Removing an absent key leaves the status alone, so it causes no save.
  if (it == s->values.end()) return;
  s->values.erase(it);
  s->status = State::Status::Modified;
}

Status SessionManager::RenewToken(http::Request& r) {
  auto s = state(r);
  if (!s) return Fail("no session in request context");
  // Made before anything is deleted, so a failure here leaves the old session as it was. Values
  // and deadline carry over to the new token.
  BRL_ASSIGN_OR_RETURN(auto tok, opt_.newToken());
  std::lock_guard lock(s->mu);
  if (!s->token.empty()) store_.Delete(s->token);
  s->token = tok;
  s->fresh = true;
  s->status = State::Status::Modified;
  return Ok();
}

Status SessionManager::Destroy(http::Request& r) {
  auto s = state(r);
  if (!s) return Fail("no session in request context");
  std::lock_guard lock(s->mu);
  if (!s->token.empty()) store_.Delete(s->token);
  s->token.clear();
  s->values.clear();
  // A Put later in the same request then starts a new session, with a new token and a full
  // lifetime.
  s->deadline = {};
  s->status = State::Status::Destroyed;
  return Ok();
}

Status SessionManager::commit(State& s, http::Headers& h) {
  std::lock_guard lock(s.mu);
  http::Cookie c;
  c.name = opt_.cookieName;
  c.path = "/";
  c.http_only = true;
  c.same_site = http::SameSite::Lax;
  switch (s.status) {
    case State::Status::Unmodified: return Ok();
    case State::Status::Destroyed:
      c.value = "";
      c.expires = Clock::time_point(std::chrono::seconds(1));
      c.max_age = -1;
      break;
    case State::Status::Modified: {
      auto now = Clock::now();
      if (s.token.empty()) {
        BRL_ASSIGN_OR_RETURN(auto tok, opt_.newToken());
        s.token = tok;
        s.fresh = true;
      }
      // Set once and kept by later saves, so use does not extend a session: with a lifetime of 24
      // hours, one first saved at 10:00 ends at 10:00 the next day.
      if (s.deadline == Clock::time_point{}) s.deadline = now + opt_.lifetime;
      // A fresh token has no store entry yet and is inserted; a loaded one may only replace its
      // entry, so a session deleted meanwhile does not come back.
      if (s.fresh) {
        store_.Commit(s.token, StoredSession{s.values, s.deadline}, now);
      } else if (!store_.Replace(s.token, StoredSession{s.values, s.deadline}, now)) {
        // Logged out or renewed by another request meanwhile: this save is dropped.
        return Ok();
      }
      c.value = s.token;
      c.expires = s.deadline;
      // Whole seconds left, rounded up: a new session says exactly its lifetime.
      auto left = std::chrono::ceil<std::chrono::seconds>(s.deadline - now).count();
      // 2.3 seconds left gives 3. A deadline already reached gives 1, as zero or less would tell
      // the browser to drop the cookie.
      c.max_age = static_cast<int>(left > 0 ? left : 1);
      break;
    }
  }
  // One session cookie per answer: a later save replaces an earlier one.
  std::vector<std::string> keep;
  // The "=" in the prefix spares other cookies whose names merely begin with this one.
  for (const auto& v : h.Values("Set-Cookie"))
    if (!v.starts_with(opt_.cookieName + "=")) keep.push_back(v);
  h.Del("Set-Cookie");
  for (const auto& v : keep) h.Add("Set-Cookie", v);
  h.Add("Set-Cookie", c.String());
  return Ok();
}

}  // namespace brl::server
