#pragma once
// The short form of a folder path shown in the status tray.
#include <string>
#include <string_view>

namespace brl::server {

// ".../<last>/<two>" of a folder path cleaned as a Windows path (both slash
// kinds count); a one-part path comes back as given, "" stays "".
std::string smallPath(std::string_view path);

}  // namespace brl::server
