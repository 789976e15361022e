/*
 * Reads typed values through the lookup carried by the Html being written, and swaps that lookup
 * for the length of a nested drawing, restoring the earlier one when the scope ends.
 */
#include "templates/context.h"

namespace brl::tpl {

namespace {
const std::any* find(const Html& h, std::string_view key) { return h.Context() ? h.Context()(key) : nullptr; }
}  // namespace

ContextScope::ContextScope(Html& h, ContextLookup lookup) : h_(h), prev_(h.SwapContext(std::move(lookup))) {}
ContextScope::~ContextScope() { h_.SwapContext(std::move(prev_)); }

Component WithContext(ContextLookup lookup, Component c) {
  return [lookup = std::move(lookup), c = std::move(c)](Html& h) {
    // Copied, not moved: the component may be drawn again.
    ContextScope scope(h, lookup);
    h << c;
  };
}

std::optional<std::string> ContextText(const Html& h, std::string_view key) {
  const std::any* a = find(h, key);
  if (!a) return std::nullopt;
  if (auto s = std::any_cast<std::string>(a)) return *s;
  if (auto s = std::any_cast<std::string_view>(a)) return std::string(*s);
  // A null or empty C string counts as absent, while an empty std::string is returned as present.
  if (auto s = std::any_cast<const char*>(a); s && *s) return std::string(*s);
  return std::nullopt;
}

std::optional<bool> ContextFlag(const Html& h, std::string_view key) {
  const std::any* a = find(h, key);
  if (!a) return std::nullopt;
  if (auto b = std::any_cast<bool>(a)) return *b;
  return std::nullopt;
}

}  // namespace brl::tpl
