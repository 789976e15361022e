#include "app/window_host.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "logging/log.h"

namespace brl::app {

namespace {

pthread_t stopWaiter;  // the thread that blocked the stop signals to wait for them

// Threads that libraries start before main (the web view's script engine
// starts one as it loads) do not block the stop signals, and one sent while
// the waiter is not yet in sigwait lands there. Handed on to the waiter, it
// stays pending until sigwait takes it, instead of ending the process.
void ForwardStopSignal(int sig) {
  if (!pthread_equal(pthread_self(), stopWaiter)) {
    pthread_kill(stopWaiter, sig);
    return;
  }
  // The waiter itself took it (it had unblocked the signal): as without a handler.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  stopWaiter = pthread_self();
  struct sigaction forward {};
  forward.sa_handler = ForwardStopSignal;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &forward, nullptr);
  ::sigaction(SIGTERM, &forward, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int WaitForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

namespace {

class HeadlessHost : public WindowHost {
 public:
  bool HasWindow() const override { return false; }
  Status Run(const WindowOptions&, WindowCallback startup, WindowCallback shutdown) override {
    if (startup) startup(nullptr);
    int sig = WaitForStopSignal();
    logging::L().Info("stop signal received", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
    if (shutdown) shutdown(nullptr);
    return Ok();
  }
};

}  // namespace

std::unique_ptr<WindowHost> NewHeadlessHost() { return std::make_unique<HeadlessHost>(); }

}  // namespace brl::app
