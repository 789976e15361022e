// The real program killed between storing an order and writing its folder:
// started again, it copies the order's photos into the folder by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "config/paths.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "repo/event_repo.h"
#include "repo/order_repo.h"
#include "support/active_event.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/order_line.h"
#include "support/program_folder.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using brl::http::testing::Fetch;
using brl::testing::ReadWhole;

// The program on base; its standard error goes to err.
pid_t Spawn(const fs::path& base, const std::string& err) {
  return brl::testing::SpawnProgram(BRINDLOW_BIN, brl::testing::ProgramEnv(base), err);
}

// The exit status (128 + signal when killed), -1 after 20 s; a sanitizer's
// report in err fails the test.
int WaitExit(pid_t& pid, const std::string& err) {
  int status = 0;
  if (!brl::testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20)))
    return -1;
  pid = -1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  brl::testing::ExpectNoSanitizerReport(err, code);
  return code;
}

// A child left running by a failed assertion: stopped, killed if it hangs.
struct Reap {
  pid_t& pid;
  ~Reap() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!brl::testing::WaitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(30))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// An active event over base's "originals" and "orders", its photos S1/<name>
// of random bytes (about size each), and an order of Ros holding one line per
// photo: a cart, or an active order when active is set.
void SeedOrder(const fs::path& base, const std::string& number, const std::vector<std::string>& photos, unsigned seed,
               size_t size, bool active) {
  const fs::path images = base / "originals", orders = base / "orders";
  fs::create_directories(images / "S1");
  std::mt19937 rng(seed);
  for (const auto& p : photos) {
    std::string data(size + rng() % 1000, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    std::ofstream(images / "S1" / p, std::ios::binary) << data;
  }
  auto d = brl::db::Init(brl::config::ComputePaths(base.string()), {});
  BRL_ASSERT_OK(d);
  brl::repo::EventRepo events(*d);
  BRL_ASSERT_OK(events.Create(brl::testing::ActiveEvent("Gala", images.string(), orders.string())));
  auto ev = events.GetActive();
  ASSERT_TRUE(ev && *ev);
  brl::repo::OrderRepo o(*d);
  BRL_ASSERT_OK(o.GetOrCreateCartOrder(number, "Ros", (*ev)->ID));
  for (const auto& p : photos) ASSERT_TRUE(o.AddToCart(number, brl::testing::OrderLine("S1/" + p)));
  if (active) {
    BRL_ASSERT_OK(o.UpdateOrderStatus(brl::models::StatusActive, number));
  }
  (*d)->Close();
}

TEST(OrderFolderResume, AnOrderStoredBeforeAKillGetsItsFolderAfterTheRestart) {
  brl::testing::TempDir tmp{"resume"};
  const fs::path base = tmp.path();
  const int port = brl::testing::FreePort();
  brl::testing::SaveLanPort(base, port, "admin-pw");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const fs::path images = base / "originals", orders = base / "orders";
  fs::create_directories(orders);
  const std::vector<std::string> photos = {"a.jpg", "b.jpg", "c.jpg"};
  const std::string number = "Ros-1700000000001";
  SeedOrder(base, number, photos, 7, 200000, false);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto serving = [&] {
    return brl::testing::WaitUntil(
        [&] {
          auto r = Fetch(static_cast<uint16_t>(port), "GET", "/login");
          return r && r->status == 200;
        },
        std::chrono::seconds(30));
  };
  auto signIn = [&] {
    auto r = Fetch(static_cast<uint16_t>(port), "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                   "username=admin&password=admin-pw");
    if (!r) return std::string();
    for (const auto& v : r->headers.Values("Set-Cookie"))
      if (v.starts_with("session=")) return v.substr(0, v.find(';'));
    return std::string();
  };

  // The test's crash: the program kills itself once the order is stored.
  const std::string firstErr = (base / "first.err").string(), secondErr = (base / "second.err").string();
  auto crashEnv = brl::testing::ProgramEnv(base);
  crashEnv.push_back("BRINDLOW_CRASH_AT=before-order-folder");
  pid_t first = brl::testing::SpawnProgram(BRINDLOW_BIN, crashEnv, firstErr);
  Reap reapFirst{first};
  ASSERT_GT(first, 0);
  ASSERT_TRUE(serving());
  const std::string cookie = signIn();
  ASSERT_FALSE(cookie.empty());
  // The program dies inside the request, once the order is stored.
  (void)Fetch(static_cast<uint16_t>(port), "POST", "/orders/send-to-orders/" + number, "Cookie: " + cookie + "\r\n");
  EXPECT_EQ(WaitExit(first, firstErr), 128 + SIGKILL);
  const fs::path folder = orders / ("Ros " + number);
  for (const auto& p : photos) EXPECT_FALSE(fs::exists(folder / p)) << p;

  pid_t second = Spawn(base, secondErr);
  Reap reapSecond{second};
  ASSERT_GT(second, 0);
  EXPECT_TRUE(brl::testing::WaitUntil(
      [&] {
        for (const auto& p : photos)
          if (!fs::exists(folder / p)) return false;
        return true;
      },
      std::chrono::seconds(30)));
  for (const auto& p : photos) EXPECT_TRUE(ReadWhole(folder / p) == ReadWhole(images / "S1" / p)) << p;
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().extension(), ".jpg") << "no temporary file left: " << e.path();
  ASSERT_TRUE(serving());
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  EXPECT_EQ(WaitExit(second, secondErr), 0);
}

// An order's folder that someone worked in: a photo retouched there keeps
// its bytes through a restart's mend and the process page's "Copy missing
// photos again"; only the photos that are absent are copied.
TEST(OrderFolderResume, AnEditedPhotoSurvivesTheMendAndTheCopyButton) {
  brl::testing::TempDir tmp{"mend"};
  const fs::path base = tmp.path();
  const int port = brl::testing::FreePort();
  brl::testing::SaveLanPort(base, port, "admin-pw");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const fs::path images = base / "originals", orders = base / "orders";
  const std::vector<std::string> photos = {"a.jpg", "b.jpg", "c.jpg"};
  const std::string number = "Ros-1700000000002";
  SeedOrder(base, number, photos, 11, 150000, true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The folder as staff left it: a.jpg retouched (smaller, other bytes), b.jpg gone, c.jpg whole.
  const fs::path folder = orders / ("Ros " + number);
  fs::create_directories(folder);
  const std::string retouched = "retouched: cropped and brightened before printing";
  std::ofstream(folder / "a.jpg", std::ios::binary) << retouched;
  fs::copy_file(images / "S1" / "c.jpg", folder / "c.jpg");

  const std::string err = (base / "child.err").string();
  pid_t pid = Spawn(base, err);
  Reap reap{pid};
  ASSERT_GT(pid, 0);
  const fs::path log = fs::path(brl::config::ComputePaths(base.string()).Logs) / "brindlow.log";
  ASSERT_TRUE(brl::testing::WaitUntil(
      [&] { return ReadWhole(log).find("checked order folders at start-up") != std::string::npos; },
      std::chrono::seconds(30)))
      << ReadWhole(log);
  EXPECT_EQ(ReadWhole(folder / "a.jpg"), retouched) << "the mend keeps a file someone changed";
  EXPECT_EQ(ReadWhole(folder / "b.jpg"), ReadWhole(images / "S1" / "b.jpg")) << "and copies what is absent";
  EXPECT_EQ(ReadWhole(folder / "c.jpg"), ReadWhole(images / "S1" / "c.jpg"));

  ASSERT_TRUE(brl::testing::WaitUntil(
      [&] {
        auto r = Fetch(static_cast<uint16_t>(port), "GET", "/login");
        return r && r->status == 200;
      },
      std::chrono::seconds(30)));
  auto login = Fetch(static_cast<uint16_t>(port), "POST", "/login",
                     "Content-Type: application/x-www-form-urlencoded\r\n", "username=admin&password=admin-pw");
  ASSERT_TRUE(login);
  std::string cookie;
  for (const auto& v : login->headers.Values("Set-Cookie"))
    if (v.starts_with("session=")) cookie = v.substr(0, v.find(';'));
  ASSERT_FALSE(cookie.empty());
  // c.jpg goes too; the button brings it back and leaves a.jpg as it is.
  fs::remove(folder / "c.jpg");
  auto copied =
      Fetch(static_cast<uint16_t>(port), "POST", "/orders/copy-missing/" + number,
            "Cookie: " + cookie + "\r\nHX-Request: true\r\nContent-Type: application/x-www-form-urlencoded\r\n", "x=1");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->status, 200) << copied->body;
  EXPECT_NE(copied->headers.Get("HX-Trigger").find("Every photo is now in the order"), std::string::npos)
      << copied->headers.Get("HX-Trigger");
  EXPECT_EQ(ReadWhole(folder / "a.jpg"), retouched) << "the button keeps a file someone changed";
  EXPECT_EQ(ReadWhole(folder / "c.jpg"), ReadWhole(images / "S1" / "c.jpg"));
  EXPECT_EQ(ReadWhole(folder / "b.jpg"), ReadWhole(images / "S1" / "b.jpg"));
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().extension(), ".jpg") << "no temporary file left: " << e.path();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, err), 0);
}

}  // namespace
