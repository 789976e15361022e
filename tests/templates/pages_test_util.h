#pragma once
// Shared helpers of the page tests: a request context made of plain values.
#include <any>
#include <map>
#include <string>

#include "templates/context.h"
#include "templates/html.h"

namespace brl::tpl::testing {

struct Ctx {
  std::map<std::string, std::any, std::less<>> m;
  const std::any* Find(std::string_view k) const {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  }
};

inline std::string RenderWith(const Ctx& ctx, Component c) { return Render(WithContext(ctx, std::move(c))); }

inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace brl::tpl::testing
