#pragma once
// The request context as the page components see it while rendering: the
// identity values ("path", "role", "is_admin", "admin", "name", "username")
// that the request-identity middleware leaves. The renderer makes them
// visible with WithContext; the lookup rides on the Html being written, so
// components read it from the response they write to.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "templates/html.h"

namespace brl::tpl {

// Renders c with lookup as the request context (nested calls see the inner
// one; the outer is restored afterwards).
Component WithContext(ContextLookup lookup, Component c);

// A context object with `const std::any* Find(std::string_view) const` (the
// HTTP layer's request context).
template <class Ctx>
concept ContextSource = requires(const Ctx& c, std::string_view k) {
  { c.Find(k) } -> std::convertible_to<const std::any*>;
};

// The lookup over ctx, which must outlive the rendering.
template <ContextSource Ctx>
ContextLookup LookupIn(const Ctx& ctx) {
  return [&ctx](std::string_view k) -> const std::any* { return ctx.Find(k); };
}

// WithContext over a context object.
template <ContextSource Ctx>
Component WithContext(const Ctx& ctx, Component c) {
  return WithContext(LookupIn(ctx), std::move(c));
}

// Sets h's lookup until destroyed, then puts the previous one back.
class ContextScope {
 public:
  ContextScope(Html& h, ContextLookup lookup);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Html& h_;
  ContextLookup prev_;
};

// The current value of a key: text when it holds a std::string (or
// std::string_view / const char*), a flag when it holds a bool; a value of
// another type counts as absent.
std::optional<std::string> ContextText(const Html& h, std::string_view key);
std::optional<bool> ContextFlag(const Html& h, std::string_view key);

}  // namespace brl::tpl
