#pragma once
// Network helpers: the reachability probe and the LAN address shown to the operator.
#include <chrono>
#include <string>

namespace brl::server {

// The probe's resolver from BRINDLOW_PROBE_ADDR ("host" or "host:port",
// port 53 when none), read once; empty when unset, and then no probe runs.
const std::string& ProbeAddress();

// True when a TCP connection to the probe's resolver opens within 2 seconds;
// nothing is sent. False without a configured resolver.
bool CheckInternetConnection();
// The same against a given "host[:port]" (port 53 when none).
bool CheckInternetConnectionTo(const std::string& addr, std::chrono::milliseconds timeout);

// The first IPv4 address of an up, non-loopback interface that is neither
// loopback nor link-local; "127.0.0.1" when there is none.
std::string GetLocalIP();

}  // namespace brl::server
