#pragma once
// The request context as the page components see it while rendering: the
// identity values ("path", "role", "is_admin", "admin", "name", "username")
// that the request-identity middleware leaves. The renderer makes them
// visible with WithContext; rendering is synchronous on the request's thread,
// so the lookup is kept per thread for the duration of that rendering.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "templates/html.h"

namespace brl::tpl {

// Finds a context value by key; nullptr when absent.
using ContextLookup = std::function<const std::any*(std::string_view)>;

// Renders c with lookup as the request context (nested calls see the inner
// one; the outer is restored afterwards).
Component WithContext(ContextLookup lookup, Component c);

// The same over any context object with `const std::any* Find(std::string_view) const`
// (the HTTP layer's request context). The object must outlive the rendering.
template <class Ctx>
  requires requires(const Ctx& c, std::string_view k) {
    { c.Find(k) } -> std::convertible_to<const std::any*>;
  }
Component WithContext(const Ctx& ctx, Component c) {
  return WithContext([&ctx](std::string_view k) -> const std::any* { return ctx.Find(k); }, std::move(c));
}

// Sets the lookup for the current thread until destroyed (for code that
// renders without going through a Component, such as tests).
class ContextScope {
 public:
  explicit ContextScope(ContextLookup lookup);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ContextLookup prev_;
};

// The current value of a key: text when it holds a std::string (or
// std::string_view / const char*), a flag when it holds a bool; a value of
// another type counts as absent.
std::optional<std::string> ContextText(std::string_view key);
std::optional<bool> ContextFlag(std::string_view key);

}  // namespace brl::tpl
