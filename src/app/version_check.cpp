/*
 * Asks the version service for the latest release and turns the answer into an update status. The
 * check at start hands its status back to the caller, while the periodic thread publishes its own;
 * both use the same fetch, decoding and comparison. A marker file carries the running version
 * across a relaunch: the old process writes it, and the new one reads and removes it to announce
 * what changed.
 */
#include "app/version_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/fetch.h"
#include "common/files.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/strings.h"
#include "logging/log.h"

namespace brl::app {

namespace {

constexpr const char* kMarkerName = "update_marker.txt";
std::string MarkerPath(const config::Paths& paths) { return paths::Join(paths.BaseDir, kMarkerName); }

// A key's text: missing or null reads "", any other non-text value fails.
Status ReadKey(const js::ordered_json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(fmt::format("json: cannot read {} \"{}\" as text", it->type_name(), key));
  out = it->get<std::string>();
  return Ok();
}

Result<VersionResponse> DecodeVersion(std::string_view body) {
  BRL_ASSIGN_OR_RETURN(auto doc, js::Parse(body));
  if (!doc.is_object()) return Fail(fmt::format("json: cannot read {} as the version object", doc.type_name()));
  VersionResponse v;
  // A missing key leaves its field at the empty default, and the first key of a wrong type fails
  // the whole answer. So {} decodes to four empty texts, which UpdateAvailable later takes as no
  // update, while {"latest_version": 7} is an error.
  for (auto [key, field] :
       {std::pair{"latest_version", &v.LatestVersion}, std::pair{"mac_url", &v.MacURL},
        std::pair{"windows_url", &v.WindowsURL}, std::pair{"windows_installer_url", &v.WindowsInstallerURL}})
    BRL_TRY(ReadKey(doc, key, *field));
  return v;
}

}  // namespace

VersionService InstalledVersionService(const config::Installation& in) {
  return VersionService{in.VersionAddress, in.CAFile};
}

Result<VersionResponse> GetLatestVersionFromServer(const VersionService& svc) {
  std::string body;
  FetchOptions opt;
  opt.timeout = svc.timeout;
  opt.caFile = svc.caFile;
  auto res = FetchHTTPS(svc.url, opt, [&body](std::string_view chunk) -> Status {
    body.append(chunk);
    return Ok();
  });
  if (!res) return Wrap("failed to make request to cloud function", res.error());
  if (res->status != 200 || res->truncated) {
    // The status is judged before the truncation, so a 404 answer that was cut short is reported
    // as status 404.
    if (res->status != 200) return Fail(fmt::format("cloud function returned non-200 status code: {}", res->status));
    return Fail("failed to make request to cloud function: unexpected EOF");
  }
  auto v = DecodeVersion(body);
  if (!v) return Wrap("failed to decode cloud function JSON response", v.error());
  return v;
}

bool UpdateAvailable(std::string_view latest) {
  return !latest.empty() && latest != services::kUnknownVersion && config::IsNewerVersion(latest, config::AppVersion);
}

services::UpdateStatus CheckVersionAtStart(bool reachable, const VersionService& svc) {
  services::UpdateStatus unknown{false, services::kUnknownVersion, "", ""};
  // With no service configured nothing leaves the machine.
  if (!reachable || svc.url.empty()) return unknown;
  auto v = GetLatestVersionFromServer(svc);
  if (!v) {
    logging::L().Error("error fetching latest version", {{"err", v.error()}});
    return unknown;
  }
  return services::UpdateStatus{UpdateAvailable(v->LatestVersion), v->LatestVersion, v->WindowsURL,
                                v->WindowsInstallerURL};
}

std::jthread StartPeriodicVersionCheck(VersionService svc, std::chrono::milliseconds interval,
                                       std::function<bool()> reachable) {
  if (!reachable) reachable = [] { return false; };
  return std::jthread([svc = std::move(svc), interval, reachable = std::move(reachable)](std::stop_token stop) {
    std::mutex mu;  // guards nothing but the wait
    std::condition_variable_any cv;
    for (;;) {
      {
        std::unique_lock lock(mu);
        // The predicate stays false, so wait_for returns false after the interval as well as on a
        // stop request, and the second test tells them apart. A stop request wakes the wait at
        // once, so ending the thread does not sit out the interval; a fetch already under way is
        // finished first.
        if (cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
      }
      if (svc.url.empty() || !reachable()) continue;
      auto v = GetLatestVersionFromServer(svc);
      if (!v) continue;  // the earlier status stays
      services::SetCurrentUpdateStatus(UpdateAvailable(v->LatestVersion), v->LatestVersion, v->WindowsURL,
                                       v->WindowsInstallerURL);
    }
  });
}

Status writeUpdateMarker(const config::Paths& paths) {
  const std::string path = MarkerPath(paths);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string_view v = config::AppVersion;
  // The mode given to open is narrowed by the umask and ignored for an existing file, so fchmod
  // sets 0644 in both cases. A short write counts as a failure.
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) return Fail(fmt::format("write {}: {}", path, std::strerror(err)));
  return Ok();
}

// Ask this before consumeUpdateMarker, which removes the file.
bool UpdateMarkerPresent(const config::Paths& paths) { return ::access(MarkerPath(paths).c_str(), F_OK) == 0; }

void consumeUpdateMarker(const config::Paths& paths) {
  const std::string path = MarkerPath(paths);
  auto content = files::ReadFile(path);
  if (!content) return;
  (void)::unlink(path.c_str());
  std::string from = str::Trim(*content);
  std::vector<config::ChangelogEntry> entries;
  // With a marker of 1.2.0, the notice lists the changelog entries that IsNewerVersion ranks above
  // 1.2.0.
  for (const auto& e : config::Changelog())
    if (config::IsNewerVersion(e.Version, from)) entries.push_back(e);
  services::SetPendingUpdateNotice(from, std::string(config::AppVersion), std::move(entries));
}

}  // namespace brl::app
