/*
 * Binds the LAN server to the preferred port or, failing that, to another one. One lambda tries a
 * single port and a second records a success elsewhere, so every outcome fills the same
 * ExternalListener; total failure is reported in its err field.
 */
#include "app/listener.h"

#include "logging/log.h"
#include "models/settings.h"

namespace brl::app {

ExternalListener startExternalListener(int preferredPort, http::Handler handler, const std::string& address) {
  auto& log = logging::L();
  if (preferredPort <= 0) preferredPort = models::kDefaultPort;
  ExternalListener out;

  auto listen = [&](int port) -> Result<std::unique_ptr<http::Server>> {
    // Checked before the cast to uint16_t, which would turn 65536 into 0 and so ask for a
    // system-chosen port.
    if (port < 0 || port > 65535) {
      return Fail(Error("listen tcp " + address + ":" + std::to_string(port) + ": invalid port", ErrKind::IO));
    }
    return http::Server::Listen(address, static_cast<uint16_t>(port), handler);
  };

  auto first = listen(preferredPort);
  if (first) {
    out.listener = std::move(*first);
    out.activePort = out.listener->Port();
    log.Info("bound external listener to preferred port", {{"port", out.activePort}});
    return out;
  }
  const Error preferredErr = first.error();
  log.Warn("preferred port is in use, searching for fallback port",
           {{"preferredPort", preferredPort}, {"err", preferredErr}});

  // A listener on another port than the one configured.
  auto elsewhere = [&](std::unique_ptr<http::Server> s, std::string_view bound) -> ExternalListener {
    out.listener = std::move(s);
    out.activePort = out.listener->Port();
    out.portConflict = true;
    log.Info(bound, {{"configuredPort", preferredPort}, {"activePort", out.activePort}});
    // Captured by reference, out is not moved implicitly, and its unique_ptr cannot be copied.
    return std::move(out);
  };
  // From 65530, ports 65531 to 65535 are tried and the other steps fail the range check.
  for (int i = 1; i <= kFallbackPorts; ++i) {
    if (auto s = listen(preferredPort + i)) return elsewhere(std::move(*s), "bound external listener to fallback port");
  }
  if (auto s = listen(0)) return elsewhere(std::move(*s), "bound external listener to ephemeral port");

  out.activePort = preferredPort;
  out.portConflict = false;
  out.err = Error::Wrap("failed to bind to any port", preferredErr);
  return out;
}

}  // namespace brl::app
