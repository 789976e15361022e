/*
 * Builds the start-up message as a list of lines and writes such a list to standard output. The
 * wording follows from the listener's outcome, the port and the LAN address the caller passes in;
 * what is looked up here is whether the first administrator's password file exists. The lines are
 * complete before anything is printed.
 */
#include "app/startup_lines.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/paths.h"
#include "db/schema.h"

namespace brl::app {

std::vector<std::string> StartupLines(const config::Paths& paths, bool listening, int port, const std::string& lanIP) {
  std::vector<std::string> out;
  if (!listening) {
    out.push_back("Brindlow could not open a network port, so the tablets cannot connect; the log in " + paths.Logs +
                  " says why.");
  } else {
    out.push_back("Brindlow is running.");
    out.push_back(fmt::format("Open on this computer: http://127.0.0.1:{}/", port));
    if (lanIP.empty() || lanIP == "127.0.0.1")
      out.push_back("Tablets: this computer has no network address yet; join the tablets' network and start again.");
    else out.push_back(fmt::format("Tablets open: http://{}:{}/gallery", lanIP, port));
  }
  // Written by the first start only; kept until someone removes it.
  std::error_code ec;
  // Absolute: the folder is relative to the working directory without LOCALAPPDATA.
  std::string file = paths::Join(paths.BaseDir, db::schema::kAdminPasswordFile);
  // The error-code overloads report a filesystem failure without throwing. If no absolute path can
  // be formed, the joined path stays and is tested and shown as it is.
  if (auto abs = std::filesystem::absolute(file, ec); !ec) file = abs.lexically_normal().string();
  if (std::filesystem::exists(file, ec))
    out.push_back(fmt::format("First administrator: sign in as \"{}\" with the password in {}",
                              db::schema::kDefaultAdminUsername, file));
  return out;
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

}  // namespace brl::app
