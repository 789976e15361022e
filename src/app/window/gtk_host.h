#pragma once
// The desktop window: a WebKitGTK 4.1 web view loading the program from the
// window listener on 127.0.0.1. Only this folder includes WebKitGTK.
#include <functional>
#include <memory>
#include <string>

#include "app/window_host.h"

namespace brl::app {

// What a test may do with the real window, from a thread of its own.
class WindowDriver {
 public:
  virtual ~WindowDriver() = default;
  // Runs the body of an async function in the page; its result (a returned
  // promise is awaited) as JSON text.
  virtual Result<std::string> Evaluate(const std::string& functionBody) = 0;
  // The visible part of the view as a PNG file.
  virtual Status Snapshot(const std::string& pngPath) = 0;
  virtual std::string CurrentURI() = 0;
  // Answers the open folder chooser (GTK's own dialog among the toplevels):
  // the folder, or "" for Cancel. False when none is open.
  virtual bool AnswerFolderDialog(const std::string& folder) = 0;
  // Whether a folder chooser is open, without answering it.
  virtual bool FolderDialogOpen() = 0;
  // Closes the window as its close button does.
  virtual void Close() = 0;
};

// Runs once the first page has loaded, on its own thread; the window closes
// when it returns (if it is still open).
using WindowTestScript = std::function<void(const WindowOptions&, WindowDriver&)>;

// The WebKitGTK host. Run fails when GTK cannot open the display.
std::unique_ptr<WindowHost> NewGtkHost(WindowTestScript script = {});

}  // namespace brl::app
