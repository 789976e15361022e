#include "templates/context.h"

namespace brl::tpl {

namespace {
thread_local ContextLookup current;

const std::any* find(std::string_view key) { return current ? current(key) : nullptr; }
}  // namespace

ContextScope::ContextScope(ContextLookup lookup) : prev_(std::move(current)) { current = std::move(lookup); }
ContextScope::~ContextScope() { current = std::move(prev_); }

Component WithContext(ContextLookup lookup, Component c) {
  return [lookup = std::move(lookup), c = std::move(c)](Html& h) {
    ContextScope scope(lookup);
    h << c;
  };
}

std::optional<std::string> ContextText(std::string_view key) {
  const std::any* a = find(key);
  if (!a) return std::nullopt;
  if (auto s = std::any_cast<std::string>(a)) return *s;
  if (auto s = std::any_cast<std::string_view>(a)) return std::string(*s);
  if (auto s = std::any_cast<const char*>(a); s && *s) return std::string(*s);
  return std::nullopt;
}

std::optional<bool> ContextFlag(std::string_view key) {
  const std::any* a = find(key);
  if (!a) return std::nullopt;
  if (auto b = std::any_cast<bool>(a)) return *b;
  return std::nullopt;
}

}  // namespace brl::tpl
