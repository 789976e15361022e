#pragma once
// What the machine tells the program about this installation. main reads it
// from the environment once and hands it down; nothing else reads the
// environment. Tests fill the fields.
#include <string>
#include <vector>

namespace brl::config {

struct Installation {
  std::string LocalAppData;    // LOCALAPPDATA: the application folder lies below it ("" = the working folder)
  std::string Home;            // HOME, else the user database's home folder ("" = none: start-up fails)
  std::string AdminPassword;   // BRINDLOW_ADMIN_PASSWORD: the first administrator's in a new database ("" = generated)
  bool Headless = false;       // BRINDLOW_HEADLESS=1: no window even with a display
  bool HasDisplay = false;     // DISPLAY or WAYLAND_DISPLAY is set
  std::string ProbeAddress;    // BRINDLOW_PROBE_ADDR: "host:port" the reachability probe dials ("" = never reachable)
  std::string VersionAddress;  // BRINDLOW_VERSION_URL: the version service ("" = no version check)
  std::string CAFile;          // BRINDLOW_CA_FILE: the certificates HTTPS trusts ("" = the system's)
  std::string TempDir = "/tmp";  // TMPDIR, else /tmp: answers and downloads on their way
  // The set ones of ProgramFiles, ProgramFiles(x86) and ProgramW6432: a program
  // below one of them updates through its installer.
  std::vector<std::string> ProgramFilesDirs;
  // BRINDLOW_CRASH_AT: a test's crash, one of crash::kSteps (common/crash_point.h)
  // at which the process kills itself; "" = never.
  std::string CrashAt;
};

// The installation as this process's environment describes it.
Installation ReadInstallation();

}  // namespace brl::config
