#pragma once
// The reachability probe: whether the internet's resolver answers a connection.
#include <chrono>
#include <string>

namespace brl::server {

// True when a TCP connection to the probe's resolver (the installation's
// ProbeAddress: "host" or "host:port", port 53 when none) opens within 2
// seconds; nothing is sent. False, and no probe runs, when it is empty.
bool CheckInternetConnection(const std::string& probeAddress);
// The same against a given "host[:port]" (port 53 when none).
bool CheckInternetConnectionTo(const std::string& addr, std::chrono::milliseconds timeout);

}  // namespace brl::server
