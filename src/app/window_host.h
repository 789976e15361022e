#pragma once
// The window host: shows the desktop window (or none, when headless), calls
// the start and shutdown callbacks, and offers the window's operations
// (system browser, folder dialog) through the window context it hands over.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/installation.h"
#include "server/window.h"

namespace brl::app {

struct WindowOptions {
  std::string title = "Brindlow";
  int width = 1300;
  int height = 800;
  // Background colour.
  uint8_t red = 27, green = 38, blue = 54;
  double alpha = 1;
  // Where the web view loads the program: the window listener on 127.0.0.1.
  std::string startURL;
  // The cookie that marks the web view's requests as the window's own; the
  // host sets it in the web view before the first load.
  std::string markCookieName;
  std::string markCookieValue;
  // The host's own log lines (it hands over only those of level error).
  std::function<void(std::string_view line)> hostLog;
};

using WindowCallback = std::function<void(server::WindowCtx)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // True when the host shows a web view, which then needs the window listener.
  virtual bool HasWindow() const = 0;
  // Runs until the window closes: startup once the window exists, shutdown
  // when it closes, then returns. An error when the host cannot run.
  virtual Status Run(const WindowOptions& opt, WindowCallback startup, WindowCallback shutdown) = 0;
};

// No window: serves the LAN alone until SIGINT or SIGTERM (which the caller
// has blocked in every thread with BlockStopSignals). Its window context is
// none, so nothing can open the system browser or a folder dialog.
std::unique_ptr<WindowHost> NewHeadlessHost();

// The host for this process: the desktop window when there is a display and
// BRINDLOW_HEADLESS is not 1, else headless.
std::unique_ptr<WindowHost> ChooseWindowHost(const config::Installation& in);

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts
// later) so that the host can wait for them in this thread; one that lands in
// a thread started earlier is handed on to this one. Ignores SIGPIPE.
void BlockStopSignals();
// Waits for SIGINT or SIGTERM; returns the signal number.
int WaitForStopSignal();

}  // namespace brl::app
