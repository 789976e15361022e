#pragma once
// A window host for tests: hands out a window context that records what it
// is asked, then runs a script between startup and shutdown.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_host.h"

namespace brl::app {

// A host for tests: hands out a window context that records what it is
// asked, then runs the script (with the options, so the script can reach the
// window listener with the mark cookie) between startup and shutdown.
class ScriptedHost : public WindowHost {
 public:
  struct Context : server::WindowContext {
    Status OpenURL(const std::string& url) override;
    Result<std::string> FolderDialog(const std::string& title) override;
    std::mutex mu;  // guards opened, dialogTitles, folderAnswer and folderFailure
    std::vector<std::string> opened;
    std::vector<std::string> dialogTitles;
    std::string folderAnswer;   // what the dialog answers ("" = cancelled)
    std::string folderFailure;  // when not empty, the dialog fails with this message instead
  };
  using Script = std::function<void(const WindowOptions&, Context&)>;

  explicit ScriptedHost(Script script, bool hasWindow = true)
      : script_(std::move(script)), hasWindow_(hasWindow), ctx_(std::make_shared<Context>()) {}
  bool HasWindow() const override { return hasWindow_; }
  Status Run(const WindowOptions& opt, WindowCallback startup, WindowCallback shutdown) override;
  // Set before Run to make the run fail like a missing web view runtime.
  void FailRun(std::string message) { fail_ = std::move(message); }
  std::shared_ptr<Context> context() const { return ctx_; }
  const WindowOptions& options() const { return opt_; }

 private:
  Script script_;
  bool hasWindow_;
  std::shared_ptr<Context> ctx_;
  WindowOptions opt_;
  std::string fail_;
};

inline Status ScriptedHost::Context::OpenURL(const std::string& url) {
  std::lock_guard lock(mu);
  opened.push_back(url);
  return Ok();
}

inline Result<std::string> ScriptedHost::Context::FolderDialog(const std::string& title) {
  std::lock_guard lock(mu);
  dialogTitles.push_back(title);
  if (!folderFailure.empty()) return Fail(folderFailure);
  return folderAnswer;
}

inline Status ScriptedHost::Run(const WindowOptions& opt, WindowCallback startup, WindowCallback shutdown) {
  opt_ = opt;
  if (!fail_.empty()) return Fail(fail_);
  if (startup) startup(ctx_);
  if (script_) script_(opt_, *ctx_);
  if (shutdown) shutdown(ctx_);
  return Ok();
}

}  // namespace brl::app
