#pragma once
// Errors are values: each layer wraps the cause with the step that failed.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brl {

enum class ErrKind {
  Other,
  NotFound,   // a single-row lookup found nothing
  Invalid,    // bad input
  Forbidden,  // a path or action outside what is allowed
  Conflict,
  Busy,       // the database stayed locked past its timeout
  Corrupt,    // stored data is damaged: not a database, or malformed
  Closed,     // the resource was shut down
  IO,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrKind kind = ErrKind::Other)
      : msg_(std::move(message)), kind_(kind) {}

  // The full printed message: this layer's text followed by its causes'.
  const std::string& message() const { return msg_; }
  const char* what() const { return msg_.c_str(); }
  // The kind of the innermost cause that has one, else this error's own.
  ErrKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // "%w": "<step>: <cause message>", keeping the cause reachable.
  static Error Wrap(std::string_view step, const Error& cause) {
    Error e(fmt::format("{}: {}", step, cause.message()), cause.kind());
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }
  // "%v": the cause's message only; the cause is not kept.
  static Error Wrapv(std::string_view step, const Error& cause, ErrKind kind = ErrKind::Other) {
    return Error(fmt::format("{}: {}", step, cause.message()), kind);
  }

  // True when this error or any cause is of the kind.
  bool Is(ErrKind k) const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->kind_ == k) return true;
    return false;
  }

 private:
  std::string msg_;
  ErrKind kind_ = ErrKind::Other;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrKind kind = ErrKind::Other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Wrap(std::string_view step, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(step, cause));
}

inline Status Ok() { return {}; }

// The SQL layer's not-found error, tested by kind.
inline constexpr std::string_view kNoRowsMessage = "sql: no rows in result set";
inline Error NoRows() { return Error(std::string(kNoRowsMessage), ErrKind::NotFound); }
inline bool IsNotFound(const Error& e) { return e.Is(ErrKind::NotFound); }

}  // namespace brl

template <>
struct fmt::formatter<brl::Error> : fmt::formatter<std::string_view> {
  auto format(const brl::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
