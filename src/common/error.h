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
  TooLarge,   // past a size limit: a request body, a form, a picture to decode
  NoOverlap,  // a byte range that overlaps none of the content
  Conflict,
  Busy,     // the database stayed locked past its timeout
  Corrupt,  // stored data is damaged: not a database, or malformed
  Closed,   // the resource was shut down
  IO,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrKind kind = ErrKind::Other) : msg_(std::move(message)), kind_(kind) {}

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

// Propagation without boilerplate, in functions returning Status or Result<T>:
//   BRL_TRY(expr);                  returns expr's error, if any
//   BRL_ASSIGN_OR_RETURN(lhs, expr) returns expr's error, else moves its value into lhs
// (lhs may declare a variable: BRL_ASSIGN_OR_RETURN(auto v, Read())).
#define BRL_TRY(expr)                                                                                            \
  do {                                                                                                           \
    if (auto brl_try_result_ = (expr); !brl_try_result_) return ::brl::Fail(std::move(brl_try_result_).error()); \
  } while (0)
#define BRL_CONCAT_INNER_(a, b) a##b
#define BRL_CONCAT_(a, b) BRL_CONCAT_INNER_(a, b)
#define BRL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)      \
  auto tmp = (expr);                                    \
  if (!tmp) return ::brl::Fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define BRL_ASSIGN_OR_RETURN(lhs, expr) BRL_ASSIGN_OR_RETURN_IMPL_(BRL_CONCAT_(brl_assign_result_, __LINE__), lhs, expr)

template <>
struct fmt::formatter<brl::Error> : fmt::formatter<std::string_view> {
  auto format(const brl::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
