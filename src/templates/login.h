#pragma once
// The sign-in page.
#include <string>

#include "templates/html.h"

namespace brl::tpl {

// The sign-in form; message "" shows no error box.
Component LoginPage(std::string errorMessage);

}  // namespace brl::tpl
