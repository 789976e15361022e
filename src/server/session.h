#pragma once
// Cookie sessions with the data held in memory: cookie "session", 24 hours
// from creation, HttpOnly, path "/", same-site lax. The load-and-save
// middleware loads a request's session before the handlers and writes the
// cookie just before the answer is committed, when the session changed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/handler.h"
#include "server/session_store.h"

namespace brl::server {

class SessionManager {
 public:
  struct Options {
    std::string cookieName = "session";
    std::chrono::seconds lifetime = std::chrono::hours(24);
    // Where new tokens come from (tests give one that fails).
    std::function<Result<std::string>()> newToken = NewSessionToken;
  };

  SessionManager() : SessionManager(Options{}) {}
  explicit SessionManager(Options opt) : opt_(std::move(opt)) {}

  // The load-and-save middleware.
  http::Handler LoadAndSave(http::Handler next);
  http::Middleware Middleware() {
    return [this](http::Handler next) { return LoadAndSave(std::move(next)); };
  }

  // Reads of the request's session (none/"" outside LoadAndSave or when absent).
  std::optional<SessionValue> Get(const http::Request& r, std::string_view key) const;
  // Text values; an integer value reads as its decimal text.
  std::string GetString(const http::Request& r, std::string_view key) const;
  std::optional<int64_t> GetInt(const http::Request& r, std::string_view key) const;
  bool Exists(const http::Request& r, std::string_view key) const;
  // The token of the request's stored session; "" when it has none.
  std::string Token(const http::Request& r) const;

  void Put(http::Request& r, std::string key, SessionValue value);
  void Remove(http::Request& r, std::string_view key);
  // Keeps the data under a new token; the old token stops working.
  Status RenewToken(http::Request& r);
  // Removes the data and expires the cookie.
  Status Destroy(http::Request& r);

  // Requests for which pred is true run one at a time per session, from the
  // session's load to its save: a session is written back whole, so two
  // overlapping requests would otherwise lose one's changes. Set before serving.
  void SerialiseWhen(std::function<bool(const http::Request&)> pred) { serialise_ = std::move(pred); }

  const Options& options() const { return opt_; }
  SessionStore& store() { return store_; }

  struct State;

 private:
  std::shared_ptr<State> state(const http::Request& r) const;
  // Saves a changed session and writes its cookie into headers.
  Status commit(State& s, http::Headers& h);

  // The lock of one session token while a serialised request holds it.
  std::shared_ptr<std::mutex> tokenLock(const std::string& token);

  Options opt_;
  SessionStore store_;
  std::function<bool(const http::Request&)> serialise_;
  std::mutex locksMu_;  // guards locks_
  std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace brl::server
