#pragma once
// The log page.
#include <string>

#include "templates/html.h"

namespace brl::tpl {

// The address shown on the log page for sending logs to support.
inline constexpr const char* kSupportEmail = "support@brindlow.app";

// The application log with copy and download buttons.
Component ViewLogs(std::string logText);

}  // namespace brl::tpl
