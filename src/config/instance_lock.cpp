/*
 * Takes the application folder's lock by retrying a non-blocking flock until it succeeds, fails
 * for a reason other than a held lock, or runs out of time. The descriptor is kept in a
 * process-wide variable, so a call after a success returns at once.
 */
#include "config/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/paths.h"

namespace brl::config {

namespace {
// The held lock; never closed, so the lock lasts as long as the process.
std::mutex lockMu;  // guards lockFd
int lockFd = -1;
}  // namespace

Status LockApplicationFolder(std::string_view baseDir, std::chrono::milliseconds wait) {
  std::lock_guard lk(lockMu);
  if (lockFd >= 0) return Ok();
  std::string path = paths::Join(baseDir, kInstanceLockFile);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return Fail(fmt::format("failed to open application folder lock {}: {}", path, std::strerror(errno)), ErrKind::IO);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int rc;
  for (;;) {
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // The deadline is checked after a try, so a wait of zero still makes one; with 120 ms the
    // tries fall at about 0, 50, 100 and 150 ms.
    if (rc == 0 || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (rc != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail(std::string(kAlreadyRunningMessage), ErrKind::Conflict);
    return Fail(fmt::format("failed to lock application folder {}: {}", path, std::strerror(err)), ErrKind::IO);
  }
  lockFd = fd;
  return Ok();
}

}  // namespace brl::config
