/*
 * Shows the end of the log in the admin layout and sends the log file as a download. Both handlers
 * tell a file that does not exist yet from one that cannot be read.
 */
#include "system/logs.h"

#include <sys/stat.h>

#include "common/files.h"
#include "http/files.h"
#include "http/response.h"
#include "logging/log.h"
#include "system/handlers.h"
#include "templates/layout.h"
#include "templates/logs.h"

namespace brl::system {

namespace {

constexpr const char* kNoLogs = "No logs yet.";
constexpr const char* kLogName = "brindlow.log";

}  // namespace

std::string tail(std::string_view content, size_t n) {
  if (content.size() <= n) return std::string(content);
  // With "ab\ncd\nef" and n = 4 the cut leaves "d\nef"; dropping up to the first line break gives
  // "ef", so the page does not open on half a line.
  std::string_view last = content.substr(content.size() - n);
  size_t nl = last.find('\n');
  if (nl == std::string_view::npos) return std::string(last);
  return std::string(last.substr(nl + 1));
}

void LogsPage(const SystemPages& s, W& w, R& r) {
  const server::Deps& d = s.d;
  auto content = files::ReadFile(logging::FilePath(d.Paths->Logs));
  std::string text;
  if (content) {
    text = tail(*content, kLogViewBytes);
  } else if (IsNotFound(content.error())) {
    text = kNoLogs;
  } else {
    (d.Logger ? *d.Logger : logging::L()).Error("failed to read log file", {{"err", content.error()}});
    text = "Failed to read log file.";
  }
  s.t->RenderTempl(w, r, tpl::AdminLayout("Logs", tpl::ViewLogs(std::move(text))));
}

void DownloadLogs(const SystemPages& s, W& w, R& r) {
  const server::Deps& d = s.d;
  // Opened once: the answer's length is the file's size at this moment,
  // however much the logger writes meanwhile.
  auto file = http::DirFS(d.Paths->Logs)->Open(kLogName);
  if (!file) {
    if (IsNotFound(file.error())) {
      http::Error(w, kNoLogs, 404);
    } else {
      http::ServeError(w, file.error());
    }
    return;
  }
  struct stat st;
  // Asks the open descriptor, not the path, so size and time belong to the very file that is sent;
  // a directory is refused here.
  if (::fstat((*file)->Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    http::Error(w, "500 Internal Server Error", 500);
    return;
  }
  // Set after the checks above, so an error answer is not offered as an attachment.
  w.Header().Set("Content-Disposition", "attachment; filename=\"brindlow.log\"");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  http::ServeContent(w, r, kLogName, http::FromTimespec(st.st_mtim), static_cast<uint64_t>(st.st_size), **file);
}

}  // namespace brl::system
