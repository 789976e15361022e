#pragma once
// The sign-in page.
#include <optional>
#include <string>
#include <vector>

#include "templates/html.h"

namespace brl::tpl {

// What the desktop window shows above the sign-in form at start: a failure
// the program could not mend itself, for the person at the machine.
struct LoginNotice {
  std::string Title;
  std::vector<std::string> Text;  // paragraphs
};

// The sign-in form; message "" shows no error box.
Component LoginPage(std::string errorMessage, std::optional<LoginNotice> notice = std::nullopt);

}  // namespace brl::tpl
