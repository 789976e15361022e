#pragma once
// Script components: a page-level function written once per response and
// called from event attributes as often as needed. Arguments travel only in
// the call, as JSON; the definition is fixed code.
#include <string>
#include <string_view>

#include "templates/html.h"

namespace brl::tpl::components {

struct Script {
  std::string_view Name;  // unique per behaviour, stable
  Raw Definition{};       // the function's source, a fixed literal
  std::string Call;       // Name followed by its argument list

  bool empty() const { return Name.empty(); }
};

// Writes <script>definition</script> the first time Name is met in this
// response; nothing for the empty script.
void WriteScriptOnce(Html& h, const Script& s);

// Call text: name(arg1,arg2) with every argument a JSON text.
std::string ScriptCall(std::string_view name, std::initializer_list<std::string_view> jsonArgs);

}  // namespace brl::tpl::components
