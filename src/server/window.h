#pragma once
// The desktop window's context and how its own requests are told apart from
// the LAN's: the window loads the program from a listener on 127.0.0.1 and
// its requests carry a per-process secret cookie; the window entry checks it
// and sets the request's window mark. Nothing a LAN peer sends can set it.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/handler.h"

namespace brl::server {

// What handlers may ask of the window host for the window.
class WindowContext {
 public:
  virtual ~WindowContext() = default;
  // Opens the address in the system browser.
  virtual Status OpenURL(const std::string& url) = 0;
  // The folder chosen in the native dialog; "" when cancelled; an error when
  // the dialog could not be shown or answered no folder it could name.
  virtual Result<std::string> FolderDialog(const std::string& title) = 0;
};
using WindowCtx = std::shared_ptr<WindowContext>;

// The App's window context, shared by every copy of Deps: none until
// Startup stores it once; readers see none or the whole context.
class WindowCtxSlot {
 public:
  void Store(WindowCtx ctx) { v_.store(std::move(ctx)); }
  WindowCtx Load() const { return v_.load(); }

 private:
  std::atomic<std::shared_ptr<WindowContext>> v_;
};

// Stores the window context in the request when the window has started and
// the request carries the window mark; every other request passes unchanged.
http::Middleware WindowContextMiddleware(std::shared_ptr<const WindowCtxSlot> slot);

// The window context of a request, or none.
WindowCtx GetWindowCtx(const http::Request& r);

// The cookie the window host sets in its web view before the first load.
inline constexpr const char* kWindowCookie = "brl_window";
// A fresh per-process secret (CSPRNG).
Result<std::string> NewWindowSecret();

// The window entry: marks requests whose secret cookie matches as the
// window's own (remote address "192.0.2.1:1234") and removes the cookie from
// what the handlers see; requests without it pass unmarked.
http::Handler WindowEntry(http::Handler next, std::string secret);

}  // namespace brl::server
