#pragma once
// Buttons and link buttons of the UI kit (htmx, Alpine.js loading state).
#include <string>

#include "templates/components/script.h"
#include "templates/html.h"

namespace brl::tpl::components {

// "primary", "secondary", "destructive", "outline", "icon"; anything else is
// the default scheme.
using ButtonVariant = std::string;

struct ButtonBase {
  std::string Id;
  std::string Text;
  ButtonVariant Variant;
  std::string Icon;          // GetIcon name; none when empty
  std::string DisabledExpr;  // Alpine.js expression
  bool Loading = false;
  bool FullWidth = false;
  std::string Class;       // appended last
  Script OnClick;          // Button only
  std::string Type;        // HxButton only
  bool IconRight = false;  // HxButton only
};

struct ButtonProps {
  ButtonBase Base;
  std::string Type;    // "button" when empty
  std::string Action;  // Alpine.js statements run on click
  std::string Name;
  std::string LoadingText;
};

struct HxButtonProps {
  ButtonBase Base;
  std::string Method;  // exactly "GET", "POST", "PUT" or "DELETE"
  std::string URL;
  std::string Target;
  std::string Swap;
  std::string Include;
  std::string Confirm;
  std::string Vals;  // JSON object text
  std::string Indicator;
  std::string PushURL;
  std::string LoadingText;  // empty: no loading state at all
};

std::string getButtonClasses(const ButtonBase& base);

Component HxButton(HxButtonProps props);
Component Button(ButtonProps props);
Component LinkButton(ButtonBase base, std::string address);

}  // namespace brl::tpl::components
