// A few devices that read slowly, hold many connections or send nothing
// must not stop the server for the others. Each device is its own 127.0.0.x.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/devices.h"
#include "http/live.h"
#include "logging/log.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace brl::http {
namespace {

using namespace std::chrono_literals;
using brl::testing::WaitFloor;
using brl::testing::WaitUntil;
using testing::Client;
using testing::ConnectFrom;
using testing::FirstEventStream;
using testing::Live;
using testing::Prober;
using Clock = std::chrono::steady_clock;

// The median of plain GETs from one address on this machine now; the bounds
// below are ratios of it with a floor, so a busy machine slows both alike.
std::chrono::milliseconds Baseline(uint16_t port, const char* from) {
  std::vector<Clock::duration> took;
  for (int i = 0; i < 15; i++) {
    auto start = Clock::now();
    Client c(port, from);
    auto r = c.Get("/ok");
    if (!r || r->status != 200) ADD_FAILURE() << "baseline GET failed";
    took.push_back(Clock::now() - start);
  }
  std::sort(took.begin(), took.end());
  return std::chrono::duration_cast<std::chrono::milliseconds>(took[took.size() / 2]);
}

// True once the peer has closed fd (what it sent before is read and dropped).
bool PeerClosed(int fd, std::chrono::milliseconds wait = 0ms) {
  auto end = Clock::now() + wait;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) > 0) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return true;
      continue;
    }
    if (Clock::now() >= end) return false;
  }
}

// Opens n silent connections from an address; every one must connect.
std::vector<int> Silent(uint16_t port, const char* from, int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; i++) {
    int fd = ConnectFrom(port, from);
    if (fd < 0) {
      ADD_FAILURE() << "connect from " << from;
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

int CountClosed(const std::vector<int>& fds) {
  int n = 0;
  for (int fd : fds) n += PeerClosed(fd) ? 1 : 0;
  return n;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// 180 slow readers of a page of 2.3 MB drawn a piece at a time, 60 from each
// of three addresses, with fewer threads than readers: each address runs
// its few handlers, the rest of its requests wait without a thread, and a
// fourth address is answered all along.
TEST(Crowd, SlowReadersOfALongPageFromThreeAddressesLeaveAFourthServed) {
  const std::string piece(64 << 10, 'p');
  constexpr int kPieces = 36;
  Handler handler = [&](ResponseWriter& w, Request& r) {
    if (r.path != "/page") return (void)w.Write("ok");
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    for (int i = 0; i < kPieces; i++)
      if (!w.Write(piece)) return;
  };
  std::chrono::milliseconds before;
  {
    Live quiet(handler);
    before = Baseline(quiet.port, "127.0.0.5");
  }
  const auto bound = std::max<std::chrono::milliseconds>(WaitFloor(1000ms), 50 * before);

  ServerOptions opts;
  opts.max_workers = 48;  // without a bound per address, 180 readers would hold every one
  opts.send_idle = 120s;  // a slow reader is never dropped here
  Live live(handler, opts);
  const char* readers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  constexpr int kPerAddress = 60;
  std::map<std::string, std::vector<int>> fds;
  std::map<int, size_t> got;
  for (const char* from : readers)
    for (int i = 0; i < kPerAddress; i++) {
      int fd = ConnectFrom(live.port, from, 4096);
      ASSERT_GE(fd, 0) << from;
      const std::string req = "GET /page HTTP/1.1\r\nHost: t\r\n\r\n";
      ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
      fds[from].push_back(fd);
      got[fd] = 0;
    }

  Prober probe(live.port, "127.0.0.5");
  // The readers take at most 64 KiB from each connection every second.
  const auto until = Clock::now() + 6s;
  while (Clock::now() < until) {
    for (auto& [fd, n] : got) {
      char buf[64 << 10];
      ssize_t k = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (k > 0) n += static_cast<size_t>(k);
    }
    std::this_thread::sleep_for(1s);  // the readers' pace: the case itself
  }
  probe.Stop();
  EXPECT_GT(probe.count(), 10);
  EXPECT_EQ(probe.failed(), 0);
  EXPECT_LT(probe.worst(), bound) << "a GET from the fourth address waited " << probe.worst().count() << " ms; "
                                  << before.count() << " ms before the readers came";
  // Each address is served a few at a time: the rest wait for their turn.
  for (const char* from : readers) {
    int started = 0;
    for (int fd : fds[from]) started += got[fd] > 0 ? 1 : 0;
    EXPECT_EQ(started, static_cast<int>(opts.max_handlers_per_address)) << from;
  }
  for (auto& [_, v] : fds) CloseAll(v);
  EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 0; }, 30s))
      << live.srv->OpenConnectionsForTesting();
  EXPECT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() == 0; }, 10s))
      << live.srv->ActiveRequestsForTesting();
  EXPECT_EQ(testing::Fetch(live.port, "GET", "/ok")->body, "ok");
}

// The threads of this process now.
int Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// A page of 640 KiB drawn a piece at a time: more than the kernel and the
// answer's memory together hold for a reader that does not keep up.
Handler LongPage() {
  return [piece = std::make_shared<std::string>(64 << 10, 'p')](ResponseWriter& w, Request& r) {
    if (r.path != "/page" && r.path != "/window") return (void)w.Write("ok");
    // As the window's entry marks the window's own requests.
    if (r.path == "/window") r.window_mark = true;
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    for (int i = 0; i < 10; i++)
      if (!w.Write(*piece)) return;
  };
}

// 800 slow readers of a long page, eight from each of a hundred addresses,
// with far fewer threads than readers: each page is drawn at once and its
// connection sends it, so the readers hold no thread, and another address is
// answered all along.
TEST(Crowd, SlowReadersFromAHundredAddressesHoldNoThread) {
  const Handler handler = LongPage();
  std::chrono::milliseconds before;
  {
    Live quiet(handler);
    before = Baseline(quiet.port, "127.0.0.5");
  }
  const auto bound = std::max<std::chrono::milliseconds>(WaitFloor(1000ms), 50 * before);

  ServerOptions opts;
  opts.max_workers = 48;
  opts.send_idle = 120s;  // a slow reader is never dropped here
  Live live(handler, opts);
  const int threads_before = Threads();
  constexpr int kAddresses = 100, kPerAddress = 8;
  std::map<int, size_t> got;
  for (int a = 0; a < kAddresses; a++) {
    const std::string from = "127.0.1." + std::to_string(a + 1);
    for (int i = 0; i < kPerAddress; i++) {
      int fd = ConnectFrom(live.port, from.c_str(), 4096);
      ASSERT_GE(fd, 0) << from;
      const std::string req = "GET /page HTTP/1.1\r\nHost: t\r\n\r\n";
      ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
      got[fd] = 0;
    }
  }

  // The readers take 2 KiB from each connection every second, well above the minimum rate.
  int threads_most = 0;
  auto read_a_little = [&] {
    for (auto& [fd, n] : got) {
      char buf[2048];
      ssize_t k = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (k > 0) n += static_cast<size_t>(k);
    }
    threads_most = std::max(threads_most, Threads());
    std::this_thread::sleep_for(1s);  // the readers' pace: the case itself
  };
  // Every page is drawn and begun (a burst of work that is not the readers'
  // doing) before the other address comes.
  auto started = [&] {
    int n = 0;
    for (auto& [fd, k] : got) n += k > 0 ? 1 : 0;
    return n;
  };
  const auto drawn_by = Clock::now() + 60s;
  while (started() < kAddresses * kPerAddress && Clock::now() < drawn_by) read_a_little();
  EXPECT_EQ(started(), kAddresses * kPerAddress) << "every reader is being sent its page";
  // Threads the loops took for the drawing leave at their next turn once the
  // drawing is over (a slow build draws long enough to take many): from here
  // on only the readers are served.
  read_a_little();
  threads_most = 0;
  Prober probe(live.port, "127.0.0.5");
  const auto until = Clock::now() + 6s;
  while (Clock::now() < until) read_a_little();
  probe.Stop();
  EXPECT_GT(probe.count(), 10);
  EXPECT_EQ(probe.failed(), 0);
  EXPECT_LT(probe.worst(), bound) << "a GET from another address waited " << probe.worst().count() << " ms; "
                                  << before.count() << " ms before the readers came";
  // The prober's thread and a few the loops still hold from the drawing; none waits on a reader.
  EXPECT_LT(threads_most - threads_before, opts.max_workers / 4)
      << threads_before << " threads before the readers, " << threads_most << " at most with them";
  EXPECT_EQ(live.srv->ActiveRequestsForTesting(), static_cast<size_t>(kAddresses * kPerAddress));
  for (auto& [fd, _] : got) ::close(fd);
  EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 0; }, 30s))
      << live.srv->OpenConnectionsForTesting();
  EXPECT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() == 0; }, 10s))
      << live.srv->ActiveRequestsForTesting();
}

// True once fd reads to its end within wait, taking what it holds quickly.
bool ReadsToEnd(int fd, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[64 << 10];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// How a connection's answer ends once it is read as fast as it comes.
enum class Ending { Short, Whole, Waiting };
// Reads fd until it ends or has given at least whole bytes: an answer that
// failed part way ends short; one that waited for its reader comes whole.
Ending ReadAnswer(int fd, size_t whole, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  size_t got = 0;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[64 << 10];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got >= whole ? Ending::Whole : Ending::Short;
    if ((got += static_cast<size_t>(n)) >= whole) return Ending::Whole;
  }
  return Ending::Waiting;
}

// A reader that takes its answer below the minimum rate is closed once its
// grace has passed; one above it, and the window's own slow reader, are not.
TEST(Crowd, AReaderBelowTheMinimumRateIsClosedAfterItsGrace) {
  ServerOptions opts;
  opts.min_send_rate = 20 << 10;  // small limits: 20 KiB a second after one second
  opts.send_rate_grace = 1s;
  opts.send_idle = 120s;
  Live live(LongPage(), opts);
  const std::string page = "GET /page HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string window = "GET /window HTTP/1.1\r\nHost: t\r\n\r\n";
  struct Reader {
    int fd;
    size_t every;  // bytes taken every 100 ms
  };
  std::vector<Reader> readers = {{ConnectFrom(live.port, "127.0.0.2", 4096), 200},
                                 {ConnectFrom(live.port, "127.0.0.3", 4096), 200},
                                 {ConnectFrom(live.port, "127.0.0.4", 4096), 8 << 10}};
  for (auto& r : readers) ASSERT_GE(r.fd, 0);
  ASSERT_EQ(::send(readers[0].fd, page.data(), page.size(), MSG_NOSIGNAL), static_cast<ssize_t>(page.size()));
  ASSERT_EQ(::send(readers[1].fd, window.data(), window.size(), MSG_NOSIGNAL), static_cast<ssize_t>(window.size()));
  ASSERT_EQ(::send(readers[2].fd, page.data(), page.size(), MSG_NOSIGNAL), static_cast<ssize_t>(page.size()));
  ASSERT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 3; }));
  const auto start = Clock::now();
  // The slow reader (2 KB a second) is closed; the other two read on meanwhile.
  auto read_a_little = [&] {
    for (auto& r : readers) {
      std::string buf(r.every, '\0');
      (void)::recv(r.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    }
    std::this_thread::sleep_for(100ms);  // the readers' pace: the case itself
  };
  while (live.srv->OpenConnectionsForTesting() == 3 && Clock::now() < start + 60s) read_a_little();
  const auto closed_after = Clock::now() - start;
  EXPECT_GE(closed_after, opts.send_rate_grace - 200ms);
  for (int i = 0; i < 20; i++) read_a_little();  // two more seconds
  EXPECT_EQ(live.srv->OpenConnectionsForTesting(), 2u);
  EXPECT_TRUE(ReadsToEnd(readers[0].fd, 10s)) << "the reader below the rate is still served";
  EXPECT_FALSE(ReadsToEnd(readers[1].fd, 300ms)) << "the window's reader was closed";
  EXPECT_FALSE(ReadsToEnd(readers[2].fd, 300ms)) << "the reader above the rate was closed";
  for (auto& r : readers) ::close(r.fd);
}

// A photo of 136 KiB: more than the kernel holds for a reader with the
// smallest receive buffer (its window and the unsent limit, about 130 KB), so
// the connection sends the rest; "/small": 8 KiB; anything else "ok".
constexpr size_t kPhoto = 136 << 10;
Handler Photos() {
  return [piece = std::make_shared<std::string>(16 << 10, 'j')](ResponseWriter& w, Request& r) {
    const size_t n = r.path == "/photo" ? kPhoto : r.path == "/small" ? size_t{8} << 10 : 0;
    if (n == 0) return (void)w.Write("ok");
    w.Header().Set("Content-Type", "image/jpeg");
    w.Header().Set("Content-Length", std::to_string(n));
    for (size_t left = n; left > 0;) {
      const size_t k = std::min(left, piece->size());
      if (!w.Write(std::string_view(*piece).substr(0, k))) return;
      left -= k;
    }
  };
}

std::string GetRequest(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

// The answers at the front of got that came whole, each framed by its length.
int WholeAnswers(const std::string& got) {
  int n = 0;
  for (size_t at = 0;;) {
    const size_t end = got.find("\r\n\r\n", at);
    if (end == std::string::npos) return n;
    const std::string head = got.substr(at, end - at);
    const size_t cl = head.find("Content-Length: ");
    if (cl == std::string::npos) return n;
    const size_t body = std::stoul(head.substr(cl + 16));
    if (got.size() < end + 4 + body) return n;
    n++;
    at = end + 4 + body;
  }
}

// Readers on a slow link, against the server's own limits: one taking 2 KB
// a second, whose socket turns writable again only after half a minute; one
// of whose answer nothing is taken for 8 s (the answer before it fills its
// window, as lost first segments leave nothing acknowledged), then 20 KB a
// second: both get their answers whole. One taking 100 bytes a second is
// closed once its grace has passed, and the close is logged with what it took.
TEST(Crowd, ReadersAtOrAboveTheMinimumRateGetTheirAnswersWhole) {
  auto logs = std::make_shared<brl::testing::LogCapture>();
  logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                       logging::Level::Debug));
  const ServerOptions opts;
  Live live(Photos(), opts);
  struct Reader {
    const char* from;
    std::string reqs;
    size_t rate;                 // bytes a second the reader takes
    std::chrono::seconds after;  // it takes nothing before
    int answers;                 // whole answers it must get
    int fd = -1;
    std::string got;
    bool ended = false;
  };
  std::vector<Reader> readers = {
      {"127.0.4.2", GetRequest("/photo"), 2000, 0s, 1},
      {"127.0.4.3", GetRequest("/small") + GetRequest("/photo"), 20000, 8s, 2},
      {"127.0.4.4", GetRequest("/photo"), 100, 0s, 0},
  };
  for (auto& r : readers) {
    r.fd = ConnectFrom(live.port, r.from, 1);  // the smallest receive buffer the system allows
    ASSERT_GE(r.fd, 0) << r.from;
    ASSERT_EQ(::send(r.fd, r.reqs.data(), r.reqs.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.reqs.size()));
  }
  const auto start = Clock::now();
  auto closed_line = [&](const char* from) {
    const std::string t = logs->Text();
    return t.find(std::string(R"("remote":")") + from + ":") != std::string::npos;
  };
  std::optional<Clock::duration> slow_closed_after;
  // Each reader keeps its own pace, however late the machine wakes it.
  while (Clock::now() < start + 240s) {
    for (auto& r : readers) {
      const auto on = Clock::now() - start - r.after;
      if (r.ended || on <= 0s) continue;
      const auto due =
          static_cast<int64_t>(r.rate * std::chrono::duration_cast<std::chrono::milliseconds>(on).count() / 1000);
      const int64_t want = std::min<int64_t>(due - static_cast<int64_t>(r.got.size()), 8 << 10);
      if (want <= 0) continue;
      std::string buf(static_cast<size_t>(want), '\0');
      const ssize_t n = ::recv(r.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) r.got.append(buf.data(), static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) r.ended = true;
    }
    if (!slow_closed_after && closed_line(readers[2].from)) slow_closed_after = Clock::now() - start;
    if (slow_closed_after && WholeAnswers(readers[0].got) == 1 && WholeAnswers(readers[1].got) == 2) break;
    std::this_thread::sleep_for(50ms);  // the link's pace: each reader takes what its rate has earned by now
  }
  for (auto& r : readers) {
    if (r.answers == 0) continue;
    EXPECT_EQ(WholeAnswers(r.got), r.answers)
        << r.from << " took " << r.got.size() << " bytes in "
        << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s; ended: " << r.ended;
    EXPECT_FALSE(closed_line(r.from)) << logs->Text();
  }
  ASSERT_TRUE(slow_closed_after) << "the reader below the rate was not closed";
  EXPECT_GE(*slow_closed_after, opts.send_rate_grace);
  const std::string t = logs->Text();
  EXPECT_NE(t.find(R"("msg":"http: a client took its answer too slowly, closed")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("why":"below the minimum rate")"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("taken":)"), std::string::npos) << t;
  // What the kernel still held reaches it; the rest of its answer does not.
  auto& slow = readers[2];
  for (const auto end = Clock::now() + 30s; !slow.ended && Clock::now() < end;) {
    pollfd p{slow.fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[16 << 10];
    const ssize_t n = ::recv(slow.fd, buf, sizeof buf, 0);
    if (n > 0) slow.got.append(buf, static_cast<size_t>(n));
    else slow.ended = true;
  }
  EXPECT_TRUE(slow.ended);
  EXPECT_EQ(WholeAnswers(slow.got), 0) << slow.got.size();
  for (auto& r : readers) ::close(r.fd);
}

// With no room to spill (the disk at its floor), a few handlers over every
// address wait for their readers; the answers past them fail and their
// connections close, and another address is answered all along.
TEST(Crowd, WithNoRoomToSpillOnlyAFewHandlersWaitForReaders) {
  ServerOptions opts;
  opts.max_workers = 48;
  opts.send_idle = 120s;
  opts.min_send_rate = 0;
  opts.min_spill_free = uint64_t{1} << 62;  // no file system has this much free
  Live live(LongPage(), opts);
  const int threads_before = Threads();
  std::vector<int> fds;
  for (int a = 0; a < 5; a++) {
    const std::string from = "127.0.2." + std::to_string(a + 1);
    for (int i = 0; i < 8; i++) {
      int fd = ConnectFrom(live.port, from.c_str(), 4096);
      ASSERT_GE(fd, 0) << from;
      const std::string req = "GET /page HTTP/1.1\r\nHost: t\r\n\r\n";
      ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
      fds.push_back(fd);
    }
  }
  // Those that could not wait are closed; the rest wait, each holding a
  // thread. Every answer has begun (a connection still in the listen queue
  // counts as no open one, and would take the slot of the first reader read).
  auto begun = [&] {
    std::vector<pollfd> ps;
    for (int fd : fds) ps.push_back({fd, POLLIN, 0});
    return ::poll(ps.data(), ps.size(), 0) == static_cast<int>(ps.size());
  };
  EXPECT_TRUE(WaitUntil(
      [&] { return begun() && live.srv->OpenConnectionsForTesting() == static_cast<size_t>(kMaxSendWaits); }, 30s))
      << live.srv->OpenConnectionsForTesting();
  Client probe(live.port, "127.0.0.5");
  auto r = probe.Get("/ok");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LE(Threads() - threads_before, kMaxSendWaits + 4);
  // Each connection is read to its end or its whole page: a loaded machine
  // may take a while to pass on what the kernel still holds of a failed one.
  int closed = 0, whole = 0;
  for (int fd : fds) {
    const Ending e = ReadAnswer(fd, size_t{10} * (64 << 10), 20s);
    closed += e == Ending::Short ? 1 : 0;
    whole += e == Ending::Whole ? 1 : 0;
  }
  EXPECT_EQ(closed, static_cast<int>(fds.size()) - kMaxSendWaits);
  EXPECT_EQ(whole, kMaxSendWaits) << "a waiting reader is served its whole page once it reads";
  for (int fd : fds) ::close(fd);
}

// Near the budget, each new connection closes one that has sent nothing,
// from the address that holds the most; a device that asked something keeps
// its connection; past the budget from many addresses, another address is
// answered all along and the server holds no more than its budget.
TEST(Crowd, SilentConnectionsPastTheBudgetGoFirstFromTheAddressHoldingMost) {
  ServerOptions opts;
  opts.max_connections = 100;  // near it from 88 on
  opts.first_byte_timeout = 60s;
  opts.header_timeout = 60s;
  Live live([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, opts);
  const auto before = Baseline(live.port, "127.0.0.9");
  const auto bound = std::max<std::chrono::milliseconds>(WaitFloor(1000ms), 50 * before);
  ASSERT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 0; }));

  Client talker(live.port, "127.0.0.6");
  ASSERT_EQ(talker.Get("/ok")->status, 200);
  auto a = Silent(live.port, "127.0.0.2", 60);
  auto b = Silent(live.port, "127.0.0.3", 25);
  ASSERT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 86; }))
      << live.srv->OpenConnectionsForTesting();
  // Two more reach 88; each of the other 18 closes one of the address holding 60.
  auto d = Silent(live.port, "127.0.0.4", 20);
  ASSERT_TRUE(WaitUntil([&] { return CountClosed(a) == 18; }, 10s)) << CountClosed(a);
  EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 88; }))
      << live.srv->OpenConnectionsForTesting();
  EXPECT_EQ(CountClosed(b), 0);
  EXPECT_EQ(CountClosed(d), 0);
  EXPECT_EQ(talker.Get("/ok")->status, 200);

  // Three more addresses, 50 each, past the budget; one more asks all along.
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), live.srv->OpenConnectionsForTesting());
      std::this_thread::sleep_for(1ms);  // the sampling's pace
    }
  });
  Prober probe(live.port, "127.0.0.5");
  // Each connection admitted near the budget closes a silent one: a wave is
  // taken in once that many more are closed (a GET of the prober's may close
  // one of them too, and then leaves a place for the next comer).
  std::vector<std::vector<int>> flood;
  auto closed_of_all = [&] {
    int n = CountClosed(a) + CountClosed(b) + CountClosed(d);
    for (const auto& f : flood) n += CountClosed(f);
    return n;
  };
  for (const char* from : {"127.0.0.7", "127.0.0.8", "127.0.0.10"}) {
    flood.push_back(Silent(live.port, from, 50));
    const int taken_in = 18 + 50 * static_cast<int>(flood.size());
    EXPECT_TRUE(WaitUntil([&] { return closed_of_all() >= taken_in; }, 30s))
        << closed_of_all() << " closed, " << taken_in << " once " << from << "'s wave is taken in";
  }
  // The server is asked on past the flood.
  const int asked = probe.count();
  EXPECT_TRUE(WaitUntil([&] { return probe.count() >= asked + 10; }, 30s)) << probe.count() - asked;
  probe.Stop();
  done = true;
  watch.join();
  EXPECT_GT(probe.count(), 10);
  EXPECT_EQ(probe.failed(), 0);
  EXPECT_LT(probe.worst(), bound) << "baseline median " << before.count() << " ms";
  // The count holds a closing connection until its strand has closed it, a
  // moment after its successor came: a flood of 150 keeps up to a dozen in
  // flight on an idle machine. Past that, the budget is held.
  EXPECT_LE(most.load(), opts.max_connections + 20);
  EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() <= opts.max_connections; }));
  auto again = talker.Get("/ok");
  ASSERT_TRUE(again) << "the device that asked something lost its connection";
  EXPECT_EQ(again->status, 200);
  CloseAll(a);
  CloseAll(b);
  CloseAll(d);
  for (auto& f : flood) CloseAll(f);
  EXPECT_TRUE(WaitUntil([&] { return live.srv->OpenConnectionsForTesting() == 1; }, 10s))
      << live.srv->OpenConnectionsForTesting();
}

// Descriptors this process holds now.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
    n--;  // the listing's own
  }
  return n;
}

// The connections of fds whose answer begins with what.
int Answered(const std::vector<int>& fds, std::string_view what) {
  int n = 0;
  for (int fd : fds) {
    char buf[128];
    const ssize_t k = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    n += k > 0 && std::string_view(buf, static_cast<size_t>(k)).starts_with(what) ? 1 : 0;
  }
  return n;
}

// At a low budget, slow readers from four addresses each run their few
// answers (each holding a spill) and queue the rest of their requests. The
// spills count toward the budget, and a new device's page is still served:
// near the budget a new connection closes the oldest request waiting its
// turn, of the address holding the most.
TEST(Crowd, RequestsQueuedBehindSlowReadersMakeRoomForANewDevice) {
  const Handler handler = LongPage();
  std::chrono::milliseconds before;
  {
    Live quiet(handler);
    before = Baseline(quiet.port, "127.0.5.9");
  }
  const auto bound = std::max<std::chrono::milliseconds>(WaitFloor(2000ms), 50 * before);

  ServerOptions opts;
  opts.max_connections = 96;  // near it from 84 on
  opts.send_idle = 120s;      // the readers are never dropped here
  opts.min_send_rate = 0;
  Live live(handler, opts);
  const size_t fds_before = OpenDescriptors();
  const char* readers[] = {"127.0.5.2", "127.0.5.3", "127.0.5.4", "127.0.5.5"};
  std::vector<int> fds;
  auto ask = [&](const char* from) {
    int fd = ConnectFrom(live.port, from, 4096);
    ASSERT_GE(fd, 0) << from;
    const std::string req = GetRequest("/page");
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    fds.push_back(fd);
  };
  // Each address runs its handlers, each answer with its spill: 64 descriptors.
  const int running = 4 * static_cast<int>(opts.max_handlers_per_address);
  for (const char* from : readers)
    for (size_t i = 0; i < opts.max_handlers_per_address; i++) ask(from);
  ASSERT_TRUE(WaitUntil([&] { return Answered(fds, "HTTP/1.1 200") == running; }, 30s))
      << Answered(fds, "HTTP/1.1 200");
  // Then 64 more requests wait their turn, one at a time: each is read
  // before the next comes, so none is closed as silent.
  for (int i = 0; i < 16; i++)
    for (const char* from : readers) {
      ask(from);
      ASSERT_TRUE(WaitUntil(
          [&] {
            return live.srv->ActiveRequestsForTesting() ==
                   fds.size() - static_cast<size_t>(Answered(fds, "HTTP/1.1 503"));
          },
          10s))
          << live.srv->ActiveRequestsForTesting();
    }
  // A connection closed to make room lingers a moment before its descriptor goes.
  auto held = [&] { return OpenDescriptors() - fds_before - fds.size(); };
  EXPECT_TRUE(WaitUntil([&] { return held() <= opts.max_connections; }, 5s))
      << held() << " descriptors held by the server, its budget " << opts.max_connections;
  const int refused = Answered(fds, "HTTP/1.1 503");
  EXPECT_GT(refused, 0);

  const auto start = Clock::now();
  Client device(live.port, "127.0.5.10");
  auto r = device.Get("/ok");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(took, bound) << "baseline median " << before.count() << " ms";
  // The room came from a request that waited, never from an answer being sent.
  EXPECT_TRUE(WaitUntil([&] { return Answered(fds, "HTTP/1.1 503") == refused + 1; }));
  EXPECT_EQ(Answered(fds, "HTTP/1.1 200"), running);
  CloseAll(fds);
}

// A request that waits its address's turn is refused at the header limit;
// the answer that held the turn goes on whole.
TEST(Crowd, ARequestWaitingItsTurnIsRefusedAtTheHeaderLimit) {
  ServerOptions opts;
  opts.max_handlers_per_address = 1;
  opts.header_timeout = 1s;
  opts.send_idle = 120s;
  opts.min_send_rate = 0;
  Live live(LongPage(), opts);
  const int reader = ConnectFrom(live.port, "127.0.6.2", 4096);
  ASSERT_GE(reader, 0);
  const std::string req = GetRequest("/page");
  ASSERT_EQ(::send(reader, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  ASSERT_TRUE(WaitUntil([&] { return Answered({reader}, "HTTP/1.1 200") == 1; }, 30s));

  const auto start = Clock::now();
  Client queued(live.port, "127.0.6.2");
  ASSERT_TRUE(queued.Send(GetRequest("/ok")));
  ASSERT_TRUE(queued.WaitFor("HTTP/1.1 503", opts.header_timeout + 30s)) << queued.buffer();
  EXPECT_GE(Clock::now() - start, opts.header_timeout);
  EXPECT_TRUE(queued.WaitFor("too many requests at once")) << queued.buffer();
  EXPECT_TRUE(queued.Closed());
  EXPECT_EQ(ReadAnswer(reader, size_t{10} * (64 << 10), 30s), Ending::Whole);
  ::close(reader);
}

// A connection that sends nothing is closed at its limit, far before the
// header limit; one that sent a byte has the header limit.
TEST(Crowd, AConnectionThatSendsNothingIsClosedAtItsLimit) {
  ServerOptions opts;
  opts.first_byte_timeout = 500ms;
  opts.header_timeout = 4s;
  Live live([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, opts);
  const auto start = Clock::now();
  Client silent(live.port, "127.0.0.2");
  Client began(live.port, "127.0.0.3");
  ASSERT_TRUE(silent.ok() && began.ok());
  ASSERT_TRUE(began.Send("G"));
  ASSERT_TRUE(silent.WaitFor("HTTP/1.1 408 Request Timeout", opts.header_timeout));
  const auto took = Clock::now() - start;
  EXPECT_TRUE(silent.Closed());
  EXPECT_GE(took, opts.first_byte_timeout);
  EXPECT_LT(took, opts.header_timeout) << "closed by the header limit, not its own";
  // The one that began is still waited for, then answered 408 at the header limit.
  EXPECT_FALSE(began.Fill(100ms)) << "closed at the first-byte limit though it sent a byte";
  ASSERT_TRUE(began.WaitFor("HTTP/1.1 408 Request Timeout", opts.header_timeout + 10s));
  EXPECT_GE(Clock::now() - start, opts.header_timeout);
  EXPECT_TRUE(began.Closed());
  // A request that comes whole in time is answered as ever.
  Client quick(live.port, "127.0.0.4");
  EXPECT_EQ(quick.Get("/ok")->body, "ok");
}

// An event stream that is written to outlives every idle limit, and the
// crowd of silent connections closed near the budget never takes it.
TEST(Crowd, AnEventStreamWrittenToIsNeverClosedAsIdle) {
  ServerOptions opts;
  opts.first_byte_timeout = 300ms;
  opts.header_timeout = 500ms;
  opts.keep_alive_idle = 500ms;
  opts.max_connections = 40;
  std::mutex mu;
  std::shared_ptr<EventStream> stream;
  Live live(FirstEventStream([&](std::shared_ptr<EventStream> s) {
              std::lock_guard lk(mu);
              stream = std::move(s);
            }),
            opts);
  Client c(live.port, "127.0.0.2");
  ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(c.WaitFor("data: first\n\n"));
  std::shared_ptr<EventStream> s;
  {
    std::lock_guard lk(mu);
    s = stream;
  }
  ASSERT_TRUE(s);

  // Three seconds, six times every idle limit, a message every 100 ms, while
  // silent connections from two addresses pass the budget again and again.
  std::atomic<bool> done{false};
  std::thread crowd([&] {
    while (!done) {
      auto x = Silent(live.port, "127.0.0.3", 30);
      auto y = Silent(live.port, "127.0.0.4", 30);
      std::this_thread::sleep_for(200ms);  // the crowd's pace: held a while, then let go and come again
      CloseAll(x);
      CloseAll(y);
    }
  });
  for (int i = 0; i < 30; i++) {
    ASSERT_TRUE(s->Send("data: " + std::to_string(i) + "\n\n")) << i;
    std::this_thread::sleep_for(100ms);  // the stream's pace over three seconds of idle limits: the case itself
  }
  done = true;
  crowd.join();
  for (int i = 0; i < 30; i++) EXPECT_TRUE(c.WaitFor("data: " + std::to_string(i) + "\n\n")) << i;
  EXPECT_FALSE(s->Closed());
  ASSERT_TRUE(s->Send("data: last\n\n"));
  EXPECT_TRUE(c.WaitFor("data: last\n\n"));
  s->Close();
  EXPECT_TRUE(c.Closed());
}

}  // namespace
}  // namespace brl::http
