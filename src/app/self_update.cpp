/*
 * Replaces the installed program with a downloaded one and starts it. runUpdateDefault streams the
 * download into a temporary file beside the executable, checks it and renames it over the old one.
 * runUpdateWindows does the same unless the executable lies under a Program Files folder, where
 * updateViaInstaller runs a downloaded installer instead. Both paths end in relaunchAndExit, which
 * spawns the new program before this one ends. FileGuard owns a temporary file until its path is
 * cleared, so an early return also removes the file.
 */
#include "app/self_update.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/fetch.h"
#include "app/version_check.h"
#include "common/paths.h"
#include "common/process_end.h"
#include "logging/log.h"

extern char** environ;

namespace brl::app {

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#else
#error "no ELF machine known for this processor"
#endif

std::string SysText(std::string_view op, int err) { return std::string(op) + ": " + std::strerror(err); }

// An ELF executable (or position-independent one) of this processor and byte order.
bool IsExecutableForThisMachine(std::string_view head) {
  if (head.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr h;
  // Copied out because the bytes behind a string_view need not be aligned for the struct.
  std::memcpy(&h, head.data(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (h.e_ident[EI_CLASS] != ELFCLASS64) return false;
  if (h.e_ident[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB)) return false;
  // Position-independent executables are marked ET_DYN, so both types must pass.
  return (h.e_type == ET_EXEC || h.e_type == ET_DYN) && h.e_machine == kMachine;
}

// Removes a file unless it was handed on.
struct FileGuard {
  // Clearing path hands the file on, and setting fd to -1 hands on the closing; the two are given
  // up separately.
  std::string path;
  int fd = -1;
  ~FileGuard() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast
  // to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the loop goes on with the rest; a call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysText("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status StartProgram(const std::string& exe) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The new program starts with the default signal mask and handlers.
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  // Handlers fall back to the default on exec by themselves, but an ignored signal stays ignored,
  // so SIGPIPE is reset by name.
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number, so errno is not consulted.
  if (rc != 0) return Fail(SysText("posix_spawn " + exe, rc));
  return Ok();
}

}  // namespace

const Result<std::string>& ExecutablePath() {
  // The first result, even a failure, is kept for the life of the process. Once an update has
  // replaced the file, Linux shows the link with " (deleted)" appended, so the first call has to
  // come before that.
  static const Result<std::string> path = []() -> Result<std::string> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Fail("readlink /proc/self/exe: " + ec.message());
    return p.string();
  }();
  return path;
}

ElevatedRunner DefaultElevatedRunner() {
  return [](const std::vector<std::string>&) -> Status { return Fail("cannot elevate on this platform"); };
}

bool isProgramFiles(const std::string& exePath, const std::vector<std::string>& programFilesDirs) {
  const std::string lower = Lower(exePath);
  for (const auto& dir : programFilesDirs) {
    // Every path starts with the empty string, so an unset folder would match them all.
    if (dir.empty()) continue;
    if (lower.starts_with(Lower(dir))) return true;
  }
  return false;
}

std::vector<std::string> ElevatedInstallerArgv(const std::string& installerPath) {
  std::string quoted;
  // Inside a PowerShell single-quoted string a quote is written twice: it's.exe becomes it''s.exe.
  for (char c : installerPath) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return {"powershell", "-NoProfile", "-Command",
          "Start-Process -FilePath '" + quoted + "' -ArgumentList '/S' -Verb RunAs -Wait"};
}

Status runUpdateWindows(const UpdateContext& ctx, const std::string& downloadURL, const std::string& installerURL) {
  if (!isProgramFiles(ctx.exePath, ctx.programFilesDirs)) return runUpdateDefault(ctx, downloadURL);
  if (!installerURL.empty()) return updateViaInstaller(ctx, installerURL);
  return Fail("no installer artifact available to update Program Files install");
}

Status runUpdateDefault(const UpdateContext& ctx, const std::string& downloadURL) {
  const std::string& exe = ctx.exePath;
  struct stat old;
  std::optional<Error> applyErr;
  // Not returned here: the sink refuses the first chunk with this error, which ends the download.
  // The mode in old is used further down only when stat succeeded.
  if (::stat(exe.c_str(), &old) != 0) applyErr = Error(SysText("stat " + exe, errno));

  // The new file is written beside the executable, so the rename is one step on one file system.
  FileGuard tmp;
  std::string head;
  uint64_t written = 0;
  auto sink = [&](std::string_view chunk) -> Status {
    if (applyErr) return Fail(*applyErr);
    // Created on the first chunk, so a 404 answer or an empty body leaves no file to clean up.
    if (tmp.fd < 0) {
      std::string tmpl = paths::Join(paths::Dir(exe), "." + paths::Base(exe) + ".update-XXXXXX");
      int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd < 0) {
        applyErr = Error(SysText("create " + tmpl, errno));
        return Fail(*applyErr);
      }
      tmp.fd = fd;
      tmp.path = tmpl;
    }
    // Gathers just the ELF header, however the chunks fall: after a first chunk of 40 bytes, the
    // next one adds 24 to reach 64.
    if (head.size() < sizeof(Elf64_Ehdr)) head.append(chunk.substr(0, sizeof(Elf64_Ehdr) - head.size()));
    if (auto st = WriteAll(tmp.fd, chunk); !st) {
      applyErr = st.error();
      return st;
    }
    written += chunk.size();
    return Ok();
  };
  FetchOptions opt;
  opt.caFile = ctx.caFile;  // no time-out: the download takes as long as it takes
  auto res = FetchHTTPS(downloadURL, opt, sink);
  // Tested before res, because an error from the sink also makes the fetch fail and would
  // otherwise be reported as a download problem.
  if (applyErr) return Wrap("failed to apply update", *applyErr);
  if (!res) return Wrap("failed to download update", res.error());
  if (res->status != 200) return Fail("server returned non-200 status: " + res->statusText);
  // Nothing reaches the executable's name unless it is whole and runs here.
  if (res->truncated)
    return Fail(fmt::format("failed to apply update: the download ended after {} of {} bytes", written,
                            res->contentLength ? std::to_string(*res->contentLength) : std::string("?")));
  // With nothing written there is no temporary file and tmp.fd is still -1, so this must come
  // before the fchmod.
  if (written == 0) return Fail("failed to apply update: the download is empty");
  if (!IsExecutableForThisMachine(head))
    return Fail("failed to apply update: the download is not an executable for this machine");
  // mkostemp creates the file with mode 0600; the old executable's permission bits are carried
  // over, without the file type bits.
  if (::fchmod(tmp.fd, old.st_mode & 07777) != 0) return Fail("failed to apply update: " + SysText("chmod", errno));
  // The data must be on disk before the rename, or a crash could leave the executable's name on an
  // incomplete file.
  if (::fsync(tmp.fd) != 0) return Fail("failed to apply update: " + SysText("fsync", errno));
  int fd = tmp.fd;
  // Given up before close, so the guard does not close the same number again when close fails.
  tmp.fd = -1;
  if (::close(fd) != 0) return Fail("failed to apply update: " + SysText("close", errno));
  // The rename swaps the name in one step, while the running process keeps the old file open under
  // its inode.
  if (::rename(tmp.path.c_str(), exe.c_str()) != 0)
    return Fail("failed to apply update: " + SysText("rename " + tmp.path + " " + exe, errno));
  tmp.path.clear();
  // Syncing the folder makes the rename itself durable. Failure is ignored, since the new file is
  // already in place.
  if (int dir = ::open(paths::Dir(exe).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return relaunchAndExit(ctx);
}

Result<std::string> downloadToTempFile(const std::string& url, const std::string& pattern, const std::string& dir,
                                       const std::string& caFile) {
  // The star marks where the random part goes: "brindlow-installer-*.exe" becomes
  // "brindlow-installer-XXXXXX.exe", and mkostemps is told to leave the 4 suffix characters alone.
  // Without a star the random part ends the name.
  size_t star = pattern.find('*');
  std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  std::string tmpl = paths::Join(dir, prefix + "XXXXXX" + suffix);
  FileGuard f;
  f.fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (f.fd < 0) return Fail(SysText("create " + tmpl, errno));
  f.path = tmpl;
  if (::fchmod(f.fd, 0700) != 0) return Fail(SysText("chmod " + tmpl, errno));
  FetchOptions opt;
  opt.caFile = caFile;
  BRL_ASSIGN_OR_RETURN(auto res, FetchHTTPS(url, opt, [&f](std::string_view chunk) { return WriteAll(f.fd, chunk); }));
  if (res.status != 200) return Fail("server returned non-200 status: " + res.statusText);
  // FetchHTTPS reports a cut-off body as a success, so it has to be refused here.
  if (res.truncated) return Fail("unexpected EOF");
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return Fail(SysText("close " + tmpl, errno));
  // From here the caller owns the file and must delete it.
  f.path.clear();
  return tmpl;
}

Status updateViaInstaller(const UpdateContext& ctx, const std::string& installerURL) {
  auto file = downloadToTempFile(installerURL, "brindlow-installer-*.exe", ctx.tempDir, ctx.caFile);
  if (!file) return Wrap("failed to download installer", file.error());
  {
    // The block closes before relaunchAndExit, which may end the process without returning and so
    // without running this destructor.
    FileGuard remove{*file};  // deleted on every way out
    Status ran = ctx.runner ? ctx.runner(ElevatedInstallerArgv(*file)) : DefaultElevatedRunner()({});
    if (!ran) return Wrap("failed to run elevated installer", ran.error());
  }
  return relaunchAndExit(ctx);
}

Status relaunchAndExit(const UpdateContext& ctx) {
  if (ctx.exePath.empty()) return Fail("failed to get executable path: unknown");
  // The program is already replaced at this point, so a marker that cannot be written is logged
  // and the restart goes on.
  if (auto st = writeUpdateMarker(ctx.paths); !st)
    logging::L().Error("failed to write update marker", {{"err", st.error()}});
  // The new program waits for this one's folder lock before it binds the
  // ports, so the listeners stay open until it has surely started: a failed
  // start leaves this program serving the tablets.
  if (auto st = StartProgram(ctx.exePath); !st) return Wrap("failed to restart application", st.error());
  if (ctx.afterRelaunch) ctx.afterRelaunch();
  logging::L().Info("update applied; the new version is starting");
  std::fflush(nullptr);
  // A set ctx.exit takes the place of QuickExit, and control then returns to the caller with Ok.
  if (ctx.exit) {
    ctx.exit();
    return Ok();
  }
  QuickExit(0);
}

}  // namespace brl::app
