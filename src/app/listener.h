#pragma once
// The LAN listener with its port fallback: the preferred port, else the next
// 20 ports in increasing order, else a port the system chooses.
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "http/handler.h"
#include "http/server.h"

namespace brl::app {

inline constexpr int kFallbackPorts = 20;

struct ExternalListener {
  std::unique_ptr<http::Server> listener;  // bound, not yet serving; none on error
  int activePort = 0;
  bool portConflict = false;
  std::optional<Error> err;
};

// Binds the handler's server on address (all IPv4 interfaces by default).
// A preferred port of 0 or less becomes models::kDefaultPort.
ExternalListener startExternalListener(int preferredPort, http::Handler handler,
                                       const std::string& address = "0.0.0.0");

}  // namespace brl::app
