// The server under hostile, slow and crowded clients, over real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "http/devices.h"
#include "http/files.h"
#include "http/live.h"
#include "http/multipart.h"
#include "http/router.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brl::http {
namespace {

using namespace std::chrono_literals;
using brl::testing::Names;
using brl::testing::TempDir;
using brl::testing::WaitFloor;
using brl::testing::WaitUntil;
using testing::Client;
using testing::ConnectFrom;
using testing::Fetch;
using testing::FirstEventStream;
using testing::Live;
using testing::Prober;
using testing::SendWithSmallWindow;

Handler NotFoundHandler() {
  return [](ResponseWriter& w, Request&) { NotFound(w); };
}

// After an answer the connection waits with the idle limit; once the next
// request has begun, its header has the shorter header limit.
TEST(Hostile, AHeaderBegunAfterAnAnswerHasTheHeaderLimit) {
  ServerOptions opts;
  opts.header_timeout = 1s;
  opts.keep_alive_idle = 30s;
  Live live([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, opts);
  Client c(live.port);
  auto first = c.Get("/ok");
  BRL_ASSERT_OK(first);
  EXPECT_EQ(first->status, 200);
  // The answered request is counted done once its connection waits idle for the next.
  ASSERT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() == 0; }))
      << live.srv->ActiveRequestsForTesting();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Send("GET /ok HTTP/1.1\r\nHost: t\r\n"));
  ASSERT_TRUE(c.WaitFor("HTTP/1.1 408 Request Timeout", opts.keep_alive_idle / 2))
      << "no 408 well before the idle limit";
  EXPECT_GE(std::chrono::steady_clock::now() - began, opts.header_timeout);
  EXPECT_TRUE(c.Closed());
}

TEST(Hostile, LongFieldsAndTrailersGetAnAnswerAndTheServerGoesOn) {
  Live live(NotFoundHandler());
  struct Case {
    std::string where;
    size_t size;
    int status;
  } cases[] = {
      {"value", 65533, 404},   {"value", 65534, 431},   {"value", 1048000, 431},
      {"name", 65533, 404},    {"name", 65534, 431},    {"name", 1048000, 431},
      {"trailer", 65533, 404}, {"trailer", 65534, 400}, {"trailer", 1048000, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + " " + std::to_string(c.size));
    std::string big(c.size, 'a');
    std::string req;
    if (c.where == "value") req = "GET /nope HTTP/1.1\r\nHost: x\r\nX-A: " + big + "\r\n\r\n";
    if (c.where == "name") req = "GET /nope HTTP/1.1\r\nHost: x\r\n" + big + ": v\r\n\r\n";
    if (c.where == "trailer")
      req = "POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: " + big +
            "\r\n\r\n";
    Client cl(live.port);
    ASSERT_TRUE(cl.Send(req));
    auto r = cl.Read();
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 404) {
      EXPECT_TRUE(cl.Closed());
    }
    auto after = Fetch(live.port, "GET", "/after");
    BRL_ASSERT_OK(after) << "the server must still answer";
    EXPECT_EQ(after->status, 404);
  }
}

TEST(Hostile, FramingTheBodyCannotBeTrustedIsRefused) {
  Live live([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.body, 1 << 20);
    (void)w.Write(body ? "body=" + *body : "error");
  });
  struct Case {
    const char* head;
    int status;
  } cases[] = {
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Host: y\r\n", 400},  // a second Host
      {"Transfer-Encoding: chunked\r\n", 200},
      // Codings before "chunked" are none that the server undoes.
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},  // chunked twice is malformed
      {"Transfer-Encoding: identity, chunked\r\n", 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    Client cl(live.port);
    ASSERT_TRUE(cl.Send(std::string("POST /x HTTP/1.1\r\nHost: x\r\n") + c.head + "\r\n5\r\nhello\r\n0\r\n\r\n"));
    auto r = cl.Read();
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r->headers.Get("Connection"), "close");
      EXPECT_TRUE(cl.Closed());
    } else {
      EXPECT_EQ(r->body, "body=hello");
    }
  }
}

TEST(Hostile, SlowBodiesAndClientsThatNeverReadStarveNoOne) {
  TempDir dir;
  std::ofstream(dir / "big.bin") << std::string(200000, 'f');
  auto files = FileServer(DirFS(dir.path()));
  Handler handler = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/ok") {
      (void)w.Write("ok");
    } else if (r.path == "/upload") {
      auto body = ReadAll(*r.body, 1 << 20);
      (void)w.Write(body ? "got " + std::to_string(body->size()) : "error");
    } else {
      files(w, r);
    }
  };
  // The same GET on this machine just before the load sets the bound: a busy
  // machine slows every GET alike (the connection storm itself costs a GET a
  // second or two there), while a starved one waits for the idle limits to
  // drop the bad clients. Those limits are kept well above the bound.
  std::chrono::milliseconds before{0};
  {
    Live quiet(handler);
    for (int i = 0; i < 10; i++) {
      auto start = std::chrono::steady_clock::now();
      auto r = Fetch(quiet.port, "GET", "/ok");
      ASSERT_TRUE(r && r->status == 200);
      before = std::max(
          before, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
      std::this_thread::sleep_for(50ms);  // the GETs spread over a moment, as the prober's are
    }
  }
  const auto bound = std::max<std::chrono::milliseconds>(WaitFloor(2500ms), 100 * before);
  ServerOptions opts;
  opts.body_idle = 2 * bound;
  opts.send_idle = 2 * bound;
  opts.max_conns_per_address = 0;  // one address plays every client here
  opts.max_handlers_per_address = 0;
  Live live(handler, opts);
  constexpr int kClients = 600;
  Prober probe(live.port);

  // Bodies that stop coming: answered 408 by the idle limit, holding no thread meanwhile.
  {
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < kClients; i++) {
      slow.push_back(std::make_unique<Client>(live.port));
      ASSERT_TRUE(slow.back()->ok());
      ASSERT_TRUE(slow.back()->Send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\nx"));
    }
    // Every body has begun (the prober's GET may be one of the count) before the next byte comes.
    EXPECT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() >= static_cast<size_t>(kClients); }, 60s))
        << live.srv->ActiveRequestsForTesting();
    for (auto& c : slow) c->Send("y");
    // The answers come once the idle limit has run out.
    const auto answered_by = std::chrono::steady_clock::now() + opts.body_idle + 30s;
    for (auto& c : slow)
      (void)c->WaitFor("HTTP/1.1 ", std::max(1ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      answered_by - std::chrono::steady_clock::now())));
    int timed_out = 0;
    for (auto& c : slow) {
      auto r = c->Read();
      if (r && r->status == 408) timed_out++;
    }
    EXPECT_EQ(timed_out, kClients);
    EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 0; }, 20s + opts.body_idle))
        << live.srv->OpenConnectionsForTesting();
  }

  // Pipelined requests for a large file, never read: each connection ends by the send limit.
  {
    std::vector<int> stuck;
    std::string reqs;
    for (int i = 0; i < 20; i++) reqs += "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n";
    for (int i = 0; i < kClients; i++) {
      int fd = SendWithSmallWindow(live.port, reqs);
      ASSERT_GE(fd, 0);
      stuck.push_back(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 0; }, 30s + opts.send_idle))
        << live.srv->OpenConnectionsForTesting();
    for (int fd : stuck) ::close(fd);
  }
  probe.Stop();
  EXPECT_GT(probe.count(), 5);
  EXPECT_EQ(probe.failed(), 0);
  EXPECT_LT(probe.worst(), bound) << "a plain GET waited " << probe.worst().count() << " ms, at most " << before.count()
                                  << " ms before the load";
  // The probe's last answer can reach it a moment before its request is counted done.
  EXPECT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() == 0; }, 10s))
      << live.srv->ActiveRequestsForTesting();
}

// The child lowers its own descriptor limit: the accept loop runs out and says so.
// The process is left as a test's main() leaves it: SIGPIPE at its default.
TEST(Hostile, ClientsGoneInTheMiddleOfAFileDoNotEndTheProcess) {
  TempDir dir;
  std::ofstream(dir / "big.bin") << std::string(4 << 20, 'f');
  auto files = FileServer(DirFS(dir.path()));
  Live live([&](ResponseWriter& w, Request& r) {
    if (r.path == "/ok") {
      (void)w.Write("ok");
    } else {
      files(w, r);
    }
  });
  std::string reqs;
  for (int i = 0; i < 4; i++) reqs += "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n";
  for (int round = 0; round < 100; round++) {
    int fd = SendWithSmallWindow(live.port, reqs);
    ASSERT_GE(fd, 0);
    char buf[1024];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    // Gone with a reset while the server is still sending the file.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }
  EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 0; }, 30s))
      << live.srv->OpenConnectionsForTesting();
  auto r = Fetch(live.port, "GET", "/ok");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->body, "ok");
}

// text without the reports of UndefinedBehaviorSanitizer's type check that
// could not read the object at all: the check reads memory through a pipe of
// its own, which it cannot open once every descriptor is taken, and then
// reports a sound object as one with an invalid vptr. A type check that did
// read the object, and every other report, stays.
std::string WithoutUnreadableTypeChecks(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("runtime error:") != std::string::npos && i + 2 < lines.size() &&
        lines[i + 1].ends_with(": note: object has invalid vptr") && lines[i + 2] == "<memory cannot be printed>") {
      i += 2;
      while (i + 1 < lines.size() && lines[i + 1].starts_with("    #")) ++i;  // its stack
      continue;
    }
    out += lines[i] + "\n";
  }
  return out;
}

TEST(Hostile, UnreadableTypeChecksAloneAreDropped) {
  const std::string unreadable =
      "/usr/include/x.hpp:34:24: runtime error: member access within address 0x6080 which does not point to an "
      "object of type 'queue'\n0x6080: note: object has invalid vptr\n<memory cannot be printed>\n    #0 0x1 in f\n";
  const std::string read =
      "/usr/include/x.hpp:34:24: runtime error: member call on address 0x6080 which does not "
      "point to an object of type 'queue'\n0x6080: note: object is of type 'other'\n 00 00\n";
  const std::string other = "x.cpp:3:5: runtime error: signed integer overflow\n";
  EXPECT_EQ(WithoutUnreadableTypeChecks("a\n" + unreadable + "b\n"), "a\nb\n");
  EXPECT_EQ(WithoutUnreadableTypeChecks(read), read);
  EXPECT_EQ(WithoutUnreadableTypeChecks(unreadable + other), other);
}

TEST(Hostile, AcceptFailureAtTheDescriptorLimitIsLogged) {
  brl::testing::ForkedStderr err;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    err.InChild();
    struct rlimit rl {
      48, 48
    };
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(3);
    auto logs = std::make_shared<brl::testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                         logging::Level::Debug));
    ServerOptions o;
    o.io_threads = 1;
    o.max_connections = 1000;  // above the limit: the descriptors run out first
    auto s = Server::Listen("127.0.0.1", 0, NotFoundHandler(), o);
    if (!s) ::_exit(4);
    (*s)->Start();
    std::vector<int> fds;
    for (int i = 0; i < 64; i++) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons((*s)->Port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      fds.push_back(fd);
    }
    bool logged = WaitUntil(
        [&] {
          std::string t = logs->Text();
          return t.find("http: accept failed") != std::string::npos &&
                 t.find("Too many open files") != std::string::npos;
        },
        10s);
    // Once per burst, not every retry: the accept retries every 50 ms, and
    // nothing counts the retries, so six of them pass unlogged (the case itself).
    std::this_thread::sleep_for(300ms);
    std::string t = logs->Text();
    size_t n = 0;
    for (size_t at = t.find("http: accept failed"); at != std::string::npos; at = t.find("http: accept failed", at + 1))
      n++;
    ::_exit(logged ? (n == 1 ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no log line, 2: logged more than once per burst";
  std::string text = err.Text();
#if defined(BRL_UNDEFINED_SANITIZER)
  text = WithoutUnreadableTypeChecks(text);
#endif
  brl::testing::ExpectNoSanitizerReportIn(text, WEXITSTATUS(status));
}

TEST(Hostile, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  struct rlimit rl;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  Live live(NotFoundHandler());
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
}

uint64_t FreeBytes(const std::string& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Other programs write to the same disk meanwhile, so the floor is set far
// from the free space: well below it every upload fits, above it none may spill.
TEST(Hostile, SpillsKeepTheFreeSpaceFloorWithSeveralUploadsAtOnce) {
  TempDir tmp;
  ASSERT_EQ(::setenv("TMPDIR", tmp.path().c_str(), 1), 0);
  constexpr int kUploads = 4;
  constexpr size_t kFile = 4 << 20;
  const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"card.jpg\"\r\n\r\n" +
                           std::string(kFile, 'j') + "\r\n--B--\r\n";
  struct Case {
    int64_t floor_from_free;
    int stored, refused;
  } cases[] = {{-(int64_t{512} << 20), kUploads, 0}, {int64_t{512} << 20, 0, kUploads}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.floor_from_free);
    std::mutex mu;
    std::condition_variable cv;
    int parsed = 0;
    ServerOptions opts;
    opts.min_spill_free = static_cast<uint64_t>(static_cast<int64_t>(FreeBytes(tmp.path())) + c.floor_from_free);
    Live live(
        [&](ResponseWriter& w, Request& r) {
          auto st = r.ParseMultipartForm(0);
          std::unique_lock lk(mu);
          parsed++;
          cv.notify_all();
          if (!st) {
            lk.unlock();
            // Take the rest, so the client reads the answer rather than a reset.
            char rest[65536];
            for (auto n = r.body->Read(rest, sizeof rest); n && *n > 0; n = r.body->Read(rest, sizeof rest)) {
            }
            if (st.error().message() == kErrNoSpace) Error(w, "too large", 413);
            else Error(w, st.error().message(), 400);
            return;
          }
          // Keep the spill until every upload is through: all are on disk at once.
          cv.wait_for(lk, 20s, [&] { return parsed == kUploads; });
          (void)w.Write("stored " + std::to_string(r.Multipart()->file["f"][0].size));
        },
        opts);
    std::vector<std::thread> ts;
    std::atomic<int> stored{0}, refused{0};
    for (int i = 0; i < kUploads; i++)
      ts.emplace_back([&] {
        auto r = Fetch(live.port, "POST", "/up", "Content-Type: multipart/form-data; boundary=B\r\n", body);
        if (r && r->status == 200 && r->body == "stored " + std::to_string(kFile)) stored++;
        if (r && r->status == 413) refused++;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(stored.load(), c.stored);
    EXPECT_EQ(refused.load(), c.refused);
    EXPECT_TRUE(WaitUntil([&] { return Names(tmp.path()).empty(); })) << "spills left behind";
  }
  ::unsetenv("TMPDIR");
}

// Many connections of one address that send nothing or half a header: the
// address gets its share and no more, each is closed at its limit, event
// streams stay, and another address is served all along.
TEST(Hostile, IdleConnectionsAreCappedPerAddressAndClosedAtTheirLimits) {
  using Clock = std::chrono::steady_clock;
  size_t wanted = 2000;
  struct rlimit rl;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = rl.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The server's side of the admitted ones, the probes, the stream and the rest of the process.
  const size_t room = rl.rlim_cur > 300 ? static_cast<size_t>(rl.rlim_cur) - 300 : 0;
  if (room < wanted) {
    std::cout << "[ NOTE     ] open file limit " << rl.rlim_cur << ": " << room << " idle connections instead of "
              << wanted << std::endl;
    wanted = room;
  }
  ServerOptions opts;
  opts.header_timeout = 5s;
  opts.keep_alive_idle = 6s;
  opts.max_conns_per_address = 64;
  if (wanted < opts.max_conns_per_address * 2) GTEST_SKIP() << "open file limit " << rl.rlim_cur << " too low";

  std::mutex mu;
  std::vector<std::shared_ptr<EventStream>> streams;
  Live live(FirstEventStream([&](std::shared_ptr<EventStream> s) {
              std::lock_guard lk(mu);
              streams.push_back(std::move(s));
            }),
            opts);

  // The same GET from another address, measured before the crowd comes.
  std::vector<Clock::duration> base;
  for (int i = 0; i < 15; i++) {
    auto start = Clock::now();
    Client c(live.port, "127.0.0.3");
    auto r = c.Get("/ok");
    BRL_ASSERT_OK(r);
    ASSERT_EQ(r->status, 200);
    base.push_back(Clock::now() - start);
  }
  std::sort(base.begin(), base.end());
  const auto bound = std::max<std::chrono::milliseconds>(
      WaitFloor(2000ms), std::chrono::duration_cast<std::chrono::milliseconds>(base[base.size() / 2] * 50));

  Client stream(live.port, "127.0.0.4");
  ASSERT_TRUE(stream.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(stream.WaitFor("data: first\n\n"));
  const auto stream_opened = Clock::now();

  Client kept(live.port, "127.0.0.5");
  ASSERT_EQ(kept.Get("/ok")->status, 200);

  Prober probe(live.port, "127.0.0.3");
  const auto start = Clock::now();
  std::vector<int> fds;
  for (size_t i = 0; i < wanted; i++) {
    int fd = ConnectFrom(live.port, "127.0.0.2");
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    fds.push_back(fd);
  }
  const std::string half = "GET /ok HTTP/1.1\r\nHost: t\r\n";
  ASSERT_EQ(::send(fds[0], half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

  // A request on the kept-alive connection starts its idle time anew. It
  // comes a second after the first (the case itself), so the close measured
  // from it tells a restarted idle time from the first one's.
  std::this_thread::sleep_for(1s);
  auto again = kept.Get("/ok");
  BRL_ASSERT_OK(again);
  EXPECT_EQ(again->status, 200);
  const auto kept_answered = Clock::now();

  // Every idle connection gets its end: 503 at once past the share, 408 at the header limit.
  std::vector<std::string> got(fds.size());
  std::vector<bool> ended(fds.size());
  size_t left = fds.size();
  Clock::duration first_408 = Clock::duration::max();
  const auto deadline = start + opts.header_timeout + 30s;
  while (left > 0 && Clock::now() < deadline) {
    std::vector<pollfd> ps;
    std::vector<size_t> idx;
    for (size_t i = 0; i < fds.size(); i++)
      if (!ended[i]) {
        ps.push_back({fds[i], POLLIN, 0});
        idx.push_back(i);
      }
    if (::poll(ps.data(), ps.size(), 200) <= 0) continue;
    for (size_t k = 0; k < ps.size(); k++) {
      if (!ps[k].revents) continue;
      const size_t i = idx[k];
      char buf[512];
      ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
      if (n > 0) {
        if (got[i].empty() && std::string_view(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 408"))
          first_408 = std::min(first_408, Clock::now() - start);
        got[i].append(buf, static_cast<size_t>(n));
        continue;
      }
      ended[i] = true;
      left--;
    }
  }
  EXPECT_EQ(left, 0u) << "connections still open past the header limit";
  size_t refused = 0, timed_out = 0;
  for (const auto& g : got) {
    if (g.starts_with("HTTP/1.1 503 Service Unavailable")) refused++;
    if (g.starts_with("HTTP/1.1 408 Request Timeout")) timed_out++;
  }
  EXPECT_EQ(refused, wanted - opts.max_conns_per_address);
  EXPECT_EQ(timed_out, opts.max_conns_per_address);
  EXPECT_TRUE(got[0].starts_with("HTTP/1.1 408")) << "the half header";
  EXPECT_GE(first_408, opts.header_timeout) << "closed before its limit";
  for (int fd : fds) ::close(fd);

  // The kept-alive connection closes, without an answer, once idle for its limit.
  EXPECT_TRUE(kept.Closed(opts.keep_alive_idle + 30s));
  const auto kept_idle = Clock::now() - kept_answered;
  EXPECT_GE(kept_idle, opts.keep_alive_idle - 500ms);
  EXPECT_TRUE(kept.buffer().empty()) << kept.buffer();

  // The stream, open past both limits, still receives statuses.
  std::this_thread::sleep_until(stream_opened + opts.keep_alive_idle + 500ms);
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0]->Send("data: late\n\n"));
  }
  EXPECT_TRUE(stream.WaitFor("data: late\n\n"));

  probe.Stop();
  EXPECT_GT(probe.count(), 10);
  EXPECT_EQ(probe.failed(), 0);
  EXPECT_LE(probe.worst(), bound)
      << "baseline median " << std::chrono::duration_cast<std::chrono::microseconds>(base[base.size() / 2]).count()
      << " us";
  // The address's share is free again.
  Client back(live.port, "127.0.0.2");
  auto r = back.Get("/ok");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace brl::http
