#pragma once
// The self-update: a copy outside the program-files folders replaces its own
// executable and starts it again; one installed there runs the downloaded
// installer elevated. Either way the old process ends with exit status 0.
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/paths.h"

namespace brl::app {

// The running executable's path, read on the first call (call it at start:
// after a swap the kernel's link names the replaced file).
const Result<std::string>& ExecutablePath();

// Runs a program elevated and waits for it; argv[0] is the program.
using ElevatedRunner = std::function<Status(const std::vector<std::string>& argv)>;
// This platform has no elevation: fails "cannot elevate on this platform".
ElevatedRunner DefaultElevatedRunner();

// What an update needs besides the two addresses.
struct UpdateContext {
  std::string exePath;
  config::Paths paths;                        // where the marker goes
  std::string caFile;                         // extra trust anchors for the downloads
  std::string tempDir = "/tmp";               // where the installer is downloaded to
  std::vector<std::string> programFilesDirs;  // the installation's ProgramFilesDirs
  ElevatedRunner runner;
  // Runs once the new program has started, before this process ends (the
  // listeners close so it can bind their ports).
  std::function<void()> afterRelaunch;
  // Ends the process; quick_exit(0) when unset. Tests stop here instead.
  std::function<void()> exit;
};

// True when the path, lower-cased, begins with one of the lower-cased
// non-empty folders (the installation's ProgramFiles, ProgramFiles(x86) and
// ProgramW6432; a plain prefix).
bool isProgramFiles(const std::string& exePath, const std::vector<std::string>& programFilesDirs);

// RunUpdate: the in-place update, else the installer, else
// "no installer artifact available to update Program Files install".
// Returns only on failure.
Status runUpdateWindows(const UpdateContext& ctx, const std::string& downloadURL, const std::string& installerURL);
Status runUpdateDefault(const UpdateContext& ctx, const std::string& downloadURL);
Status updateViaInstaller(const UpdateContext& ctx, const std::string& installerURL);

// Downloads into a new file of the folder dir named by the pattern ("*"
// replaced by a random text), mode 0700; returns its path.
Result<std::string> downloadToTempFile(const std::string& url, const std::string& pattern, const std::string& dir,
                                       const std::string& caFile = "");

// Writes the marker, starts the executable with no arguments, ends the process.
Status relaunchAndExit(const UpdateContext& ctx);

// The installer's PowerShell command line, the path's single quotes doubled.
std::vector<std::string> ElevatedInstallerArgv(const std::string& installerPath);

}  // namespace brl::app
