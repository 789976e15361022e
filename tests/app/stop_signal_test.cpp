// The stop signals reach the host's wait even when a thread that a library
// started before main (and that does not block them) is the one they land in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/window_host.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace brl::app {
namespace {

// In a child process: a thread with the default mask first, as a library's
// would be, then the stop signals blocked in this thread and one sent to the
// process. The child exits 0 when its wait returned that signal.
int ChildExitFor(int sig) {
  testing::ForkedStderr err;
  pid_t pid = ::fork();
  if (pid == 0) {
    err.InChild();
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(3);
    std::atomic<bool> running{false};
    std::thread early([fd = fds[0], &running] {
      running = true;  // its mask is its own from here
      char c;
      (void)::read(fd, &c, 1);  // never answered: the process ends first
    });
    early.detach();
    while (!running) std::this_thread::yield();
    BlockStopSignals();
    ::kill(::getpid(), sig);
    ::_exit(WaitForStopSignal() == sig ? 0 : 1);
  }
  int status = 0;
  bool ended = testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  err.Check(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StopSignals, ReachTheWaitWhenTheyLandInAThreadStartedBefore) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a handler at its own safe points, and the signal the
  // handler forwards never reaches sigwait there (the child waits forever);
  // the program's own stop under it is covered by the tests that start it.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  for (int sig : {SIGTERM, SIGINT}) EXPECT_EQ(ChildExitFor(sig), 0) << strsignal(sig);
}

}  // namespace
}  // namespace brl::app
