/*
 * Answers htmx requests with a redirect header, empties a folder by deleting and recreating it,
 * and shortens folder paths for display. DeleteImportedImages relies on RemoveTree, which goes on
 * past failures and hands back only the first error; such an error stops the folder from being
 * recreated. smallPath works on text alone, through CleanWindows.
 */
#include "server/utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "common/strings.h"
#include "logging/log.h"

namespace brl::server {

// The browser would follow a 3xx answer itself, inside htmx's request, so the target travels in a
// header on a 200.
void HxRedirect(http::ResponseWriter& w, std::string_view to) {
  w.Header().Set("HX-Redirect", std::string(to));
  w.WriteHeader(200);
}
namespace fs = std::filesystem;

namespace {

Error SysError(const std::string& op, const std::string& path, const std::error_code& ec) {
  return Error(op + " " + path + ": " + ec.message(), ErrKind::IO);
}

// Removes p and everything below it without following links; keeps going
// past failures and remembers the first one.
void RemoveTree(const fs::path& p, std::optional<Error>& first) {
  std::error_code ec;
  // Looks at the link itself, so a link to a directory is not descended into: only the link is
  // removed and its target stays.
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory && !first) first = SysError("lstat", p.string(), ec);
    return;
  }
  if (fs::is_directory(st)) {
    // The children are listed first, so nothing is deleted from a directory that is still being
    // iterated.
    std::vector<fs::path> children;
    fs::directory_iterator it(p, ec), end;
    if (ec) {
      if (!first) first = SysError("open", p.string(), ec);
    } else {
      // A failed increment leaves the iterator at the end, so the loop stops and the entries read
      // so far are still removed.
      for (; it != end; it.increment(ec)) {
        children.push_back(it->path());
      }
      if (ec && !first) first = SysError("readdir", p.string(), ec);
    }
    for (const auto& c : children) RemoveTree(c, first);
  }
  fs::remove(p, ec);
  // A directory that kept a child fails here too, but the child's error came first and is the one
  // reported.
  if (ec && ec != std::errc::no_such_file_or_directory && !first) first = SysError("remove", p.string(), ec);
}

}  // namespace

Status DeleteImportedImages(const std::string& folder) {
  auto& log = logging::L();
  log.Info("deleting imported images", {{"path", folder}});
  if (folder.empty()) return Ok();

  std::optional<Error> first;
  RemoveTree(fs::path(folder), first);
  if (first) {
    log.Error("failed to remove imported images directory", {{"path", folder}, {"err", *first}});
    return Wrap("removing imported images directory", *first);
  }
  if (auto st = paths::MkdirAll(folder, 0755); !st) {
    log.Error("failed to recreate imported images directory", {{"path", folder}, {"err", st.error()}});
    return Wrap("recreating imported images directory", st.error());
  }
  return Ok();
}

namespace {

// Lexical clean of a Windows path: "\" separators, an optional "X:" volume,
// "." dropped, ".." resolved (never above the root of a rooted path).
std::string CleanWindows(std::string_view in) {
  std::string p(in);
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string vol;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    vol = p.substr(0, 2);
    p.erase(0, 2);
  }
  const bool rooted = !p.empty() && p[0] == '\\';
  std::vector<std::string> parts;
  for (auto& comp : str::Split(p, "\\")) {
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(comp);
      }
      continue;
    }
    parts.push_back(comp);
  }
  std::string out = vol + (rooted ? "\\" : "") + str::Join(parts, "\\");
  // A path that cancels out still names a folder: "a\.." gives "." and "C:" gives "C:.".
  if (out.empty() || out == vol) out += ".";
  return out;
}

}  // namespace

std::string smallPath(std::string_view path) {
  if (path.empty()) return "";
  std::string clean = CleanWindows(path);
  std::vector<std::string> parts = str::Split(clean, "\\");
  // "./photos" cleans to a single part, so it comes back as "./photos", not in its cleaned form.
  if (parts.size() > 1) {
    return ".../" + parts[parts.size() - 2] + "/" + parts[parts.size() - 1];
  }
  return std::string(path);
}

}  // namespace brl::server
