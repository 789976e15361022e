/*
 * Writes script definitions at most once per response and builds the call text for event
 * attributes.
 */
#include "templates/components/script.h"

namespace brl::tpl::components {

void WriteScriptOnce(Html& h, const Script& s) {
  if (s.empty()) return;
  // The key is the name alone: a second script with the same Name writes nothing, even if its
  // definition differs.
  if (!h.Once(std::string("script:").append(s.Name))) return;
  h << "<script>"_h << s.Definition << "</script>"_h;
}

std::string ScriptCall(std::string_view name, std::initializer_list<std::string_view> jsonArgs) {
  std::string out(name);
  out += '(';
  bool first = true;
  for (std::string_view a : jsonArgs) {
    if (!first) out += ',';
    first = false;
    out.append(a);
  }
  out += ')';
  return out;
}

}  // namespace brl::tpl::components
