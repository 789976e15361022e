#pragma once
// The labelled text input of the UI kit.
#include <map>
#include <string>
#include <variant>

#include "templates/html.h"

namespace brl::tpl::components {

// "grey" or "error"; anything else is the default scheme.
using InputVariant = std::string;

struct InputBase {
  std::string Label;
  std::string Placeholder;
  std::string Icon;
  std::string Description;
  std::string Error;  // replaces the help line when not empty
  InputVariant Variant;
  bool Disabled = false;
  std::string Class;       // of the wrapping block
  std::string InputClass;  // of the input, appended last
};

// A text value is written escaped; a flag as a bare attribute when set.
using AttrValue = std::variant<std::string, bool>;

struct TextBoxProps {
  InputBase Base;
  std::string Name;
  std::string Value;
  std::string Type;
  std::string ID;
  std::string Autocomplete;
  bool Required = false;
  std::string Step;
  std::string XModel;
  std::string XOnInput;
  std::map<std::string, AttrValue> Attributes;  // written in name order
};

std::string getTextBoxClasses(const TextBoxProps& props);

Component TextBox(TextBoxProps props);

}  // namespace brl::tpl::components
