#pragma once
// "/open-in-browser": the desktop window asks the system browser to open an
// address of the program.
#include <string>

#include "http/handler.h"
#include "server/deps.h"

namespace brl::server {

// POST "/open-in-browser": only the window's own requests can succeed.
http::Handler HandleOpenBrowser(Deps d);
// The address "/open-in-browser" opens for a target: web addresses as they
// are, anything else below http://<lan address>:<port>.
std::string OpenBrowserAddress(std::string target, const std::string& lanAddress, int activePort);

}  // namespace brl::server
