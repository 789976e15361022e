// Serves a folder at "/static/*" the way the program serves its file routes,
// plus an event stream at "/status-stream" that publishes once a second.
// Usage: brl_static_bench <folder> <port>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "http/files.h"
#include "http/router.h"
#include "http/server.h"

using namespace brl::http;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <port>\n", argv[0]);
    return 2;
  }
  // Every thread inherits the blocked signals; main waits for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::mutex mu;
  std::vector<std::shared_ptr<EventStream>> streams;

  Router r;
  r.Handle("/static/*", [fs = StripPrefix("/static/", FileServer(DirFS(argv[1])))](ResponseWriter& w, Request& q) {
    w.Header().Set("Cache-Control", "public, max-age=86400");
    fs(w, q);
  });
  r.Get("/status-stream", [&](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Cache-Control", "no-cache");
    auto s = w.StartStream();
    if (!s) return;
    s->Send("data: {\"engineStatus\":\"Ready\"}\n\n");
    std::lock_guard lk(mu);
    streams.push_back(s);
  });
  // One event loop per usable processor (taskset counts); BRL_IO overrides.
  cpu_set_t cpus;
  int hw = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) hw = std::max(1, CPU_COUNT(&cpus));
  ServerOptions opts;
  opts.io_threads = hw;
  if (const char* v = std::getenv("BRL_IO")) opts.io_threads = std::atoi(v);
  opts.max_conns_per_address = 0;  // the load generator is one address
  auto srv = Server::Listen("127.0.0.1", static_cast<uint16_t>(std::atoi(argv[2])), r.AsHandler(), opts);
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().message().c_str());
    return 1;
  }
  (*srv)->Start();
  std::printf("listening on %s, %d event loops\n", (*srv)->Address().c_str(), opts.io_threads);
  std::fflush(stdout);
  std::thread pub([&] {
    for (int n = 0;; n++) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::lock_guard lk(mu);
      std::erase_if(streams, [](auto& s) { return s->Closed(); });
      for (auto& s : streams) s->Send("data: {\"n\":" + std::to_string(n) + "}\n\n");
    }
  });
  pub.detach();
  int sig = 0;
  sigwait(&set, &sig);
  (*srv)->Shutdown(std::chrono::seconds(2));
  std::_Exit(0);
}
