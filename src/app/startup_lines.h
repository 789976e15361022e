#pragma once
// What a person who started the program reads on standard output once it
// serves: the address to open here, the one for the tablets, and where the
// first administrator's password was written (never the password itself).
#include <string>
#include <vector>

#include "config/paths.h"

namespace brl::app {

// listening: the LAN listener is bound on port; lanIP: this computer's
// network address ("127.0.0.1" when it has none).
std::vector<std::string> StartupLines(const config::Paths& paths, bool listening, int port, const std::string& lanIP);
void PrintLines(const std::vector<std::string>& lines);

}  // namespace brl::app
