#pragma once
// The LAN address shown to the operator, where the tablets reach the program.
#include <string>

namespace brl::server {

// The first IPv4 address of an up, non-loopback interface that is neither
// loopback nor link-local; "127.0.0.1" when there is none.
std::string GetLocalIP();

}  // namespace brl::server
