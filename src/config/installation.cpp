/*
 * Copies environment variables into one Installation, with the user database as the fallback for a
 * missing home. An unset variable and an empty one come out alike, as the empty string.
 */
#include "config/installation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace brl::config {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// No HOME: the user database's, as a login shell would have set it.
std::string HomeDir() {
  if (std::string h = Env("HOME"); !h.empty()) return h;
  // The strings that pw points at live in buf, so pw_dir has to be copied into the result before
  // buf goes; a buffer too small makes the lookup fail and the home empty.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "";
}

}  // namespace

Installation ReadInstallation() {
  Installation in;
  in.LocalAppData = Env("LOCALAPPDATA");
  in.Home = HomeDir();
  in.AdminPassword = Env("BRINDLOW_ADMIN_PASSWORD");
  // Needs exactly "1": a value such as "true" leaves it false.
  in.Headless = Env("BRINDLOW_HEADLESS") == "1";
  in.HasDisplay = !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty();
  in.ProbeAddress = Env("BRINDLOW_PROBE_ADDR");
  in.VersionAddress = Env("BRINDLOW_VERSION_URL");
  in.CAFile = Env("BRINDLOW_CA_FILE");
  in.CrashAt = Env("BRINDLOW_CRASH_AT");
  if (std::string t = Env("TMPDIR"); !t.empty()) in.TempDir = t;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
    if (std::string v = Env(var); !v.empty()) in.ProgramFilesDirs.push_back(v);
  return in;
}

}  // namespace brl::config
