#pragma once
// The in-memory store behind the cookie sessions: token -> values and the
// session's fixed deadline. Every session ends with the process.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "common/error.h"

namespace brl::server {

using SessionValue = std::variant<int64_t, std::string>;
using SessionValues = std::map<std::string, SessionValue, std::less<>>;
using Clock = std::chrono::system_clock;

struct StoredSession {
  SessionValues values;
  Clock::time_point deadline;  // fixed at creation: no idle time-out
};

class SessionStore {
 public:
  // The session of a token, or none when unknown or past its deadline.
  std::optional<StoredSession> Find(const std::string& token, Clock::time_point now = Clock::now());
  // Stores the session of a token made for it in this request.
  void Commit(const std::string& token, StoredSession s, Clock::time_point now = Clock::now());
  // Saves a session loaded earlier; false (and nothing stored) when its token
  // is gone meanwhile (logged out, renewed or expired): a late save of a
  // request still in flight must not bring the token back.
  bool Replace(const std::string& token, StoredSession s, Clock::time_point now = Clock::now());
  void Delete(const std::string& token);
  size_t Size();

 private:
  void SweepLocked(Clock::time_point now);

  std::mutex mu_;  // guards items_ and nextSweep_
  std::unordered_map<std::string, StoredSession> items_;
  Clock::time_point nextSweep_{};
};

// A new session token: 32 bytes from the system's CSPRNG as unpadded base64url.
Result<std::string> NewSessionToken();

}  // namespace brl::server
