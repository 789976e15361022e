/*
 * Renders a labelled input from one property object. TextBox writes the wrapper, the optional
 * label and icon, the input and a line of help or error text, and takes the input's classes from
 * getTextBoxClasses. Empty texts leave out their surrounding element.
 */
#include "templates/components/text_box.h"

#include "templates/components/icons.h"

namespace brl::tpl::components {

namespace {

// Unknown and empty variants fall through to the white default, so a misspelt name gives no error.
const char* inputVariantClasses(const std::string& v) {
  if (v == "grey") return "border-gray-200 bg-gray-50 focus:ring-blue-500 focus:border-blue-500 text-gray-900";
  if (v == "error") return "border-red-500 focus:ring-red-200 text-red-900 placeholder-red-300";
  return "border-gray-200 bg-white focus:ring-blue-500 focus:border-blue-500 text-gray-900";
}

}  // namespace

std::string getTextBoxClasses(const TextBoxProps& p) {
  std::string c = "w-full px-4 py-2 border rounded-lg outline-none transition-all text-sm font-medium focus:ring-2";
  // Adds left padding for the icon, which is laid over the input's left edge.
  if (!p.Base.Icon.empty()) c += " pl-10";
  c += ' ';
  c += inputVariantClasses(p.Base.Variant);
  if (!p.Base.InputClass.empty()) {
    c += ' ';
    c += p.Base.InputClass;
  }
  return c;
}

// The label is tied to the input through ID, so a box with a Label needs an ID for a click on the
// label to focus it.
Component TextBox(TextBoxProps p) {
  return [p = std::move(p)](Html& h) {
    const InputBase& b = p.Base;
    std::string outer = "flex flex-col gap-1.5";
    if (!b.Class.empty()) outer += " " + b.Class;
    h << "<div"_h << attr("class", outer) << ">"_h;
    if (!b.Label.empty())
      h << "<label"_h << attr("for", p.ID) << " class=\"text-sm font-semibold text-gray-700\">"_h << b.Label
        << "</label>"_h;
    h << "<div class=\"relative flex items-center\">"_h;
    if (!b.Icon.empty())
      h << "<div class=\"absolute left-3 text-gray-400 pointer-events-none\">"_h << GetIcon(b.Icon) << "</div>"_h;
    // The tag stays open until the loop over Attributes has run, so that the extra attributes land
    // on the input.
    h << "<input"_h << attr("id", p.ID) << attr("name", p.Name) << attr("type", p.Type) << attr("value", p.Value)
      << attr("placeholder", b.Placeholder) << flag("disabled", b.Disabled) << attr("autocomplete", p.Autocomplete)
      << attr("step", p.Step) << flag("required", p.Required) << attr("class", getTextBoxClasses(p))
      << opt("x-model", p.XModel) << opt("@input", p.XOnInput);
    // The writer drops any name with characters outside plain attribute names.
    for (const auto& [name, value] : p.Attributes) {
      // The variant holds a string or a bool, so a value that is not a string can be read as a
      // bool.
      if (const auto* s = std::get_if<std::string>(&value)) h << attr(name, *s);
      else h << flag(name, std::get<bool>(value));
    }
    h << "></div>"_h;
    if (!b.Error.empty()) h << "<p class=\"text-xs text-red-600 font-medium\">"_h << b.Error << "</p>"_h;
    else if (!b.Description.empty()) h << "<p class=\"text-xs text-gray-500\">"_h << b.Description << "</p>"_h;
    h << "</div>"_h;
  };
}

}  // namespace brl::tpl::components
