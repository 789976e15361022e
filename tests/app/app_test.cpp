// The application object in-process: start-up over a temporary LOCALAPPDATA,
// the window's own listener and its mark, open in browser, orderly shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/startup_lines.h"
#include "db/lifecycle.h"
#include "db/schema.h"
#include "http/client.h"
#include "http/router.h"
#include "logging/fold.h"
#include "logging/log.h"
#include "repo/settings_repo.h"
#include "server/lan_address.h"
#include "services/update_status.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/scripted_host.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace brl::app {
namespace {

namespace fs = std::filesystem;
using http::testing::Fetch;

using brl::testing::FreePort;

uint16_t PortOf(const std::string& url) {
  size_t c = url.rfind(':');
  return static_cast<uint16_t>(std::atoi(url.c_str() + c + 1));
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = baseTmp.path();
    installation.LocalAppData = base.string();
    installation.Home = base.string();
    installation.AdminPassword = "admin-pw";
    lanPort = FreePort();
    StorePort(lanPort);
  }
  // The LAN port as the settings page saves it, read by the next start.
  void StorePort(int port) { brl::testing::SaveLanPort(base, port, "admin-pw"); }
  server::RouteMounts Mounts() {
    server::RouteMounts m;
    m.open = [this](http::Router& r, std::shared_ptr<const server::Templates>, const server::Deps& d) {
      r.Get("/whoami", [](http::ResponseWriter& w, http::Request& req) {
        w.WriteHeader(200);
        (void)w.Write(std::string(server::GetWindowCtx(req) ? "window" : "lan") + " " + req.remote_addr);
      });
      db::DB database = d.DB;
      r.Get("/slow", [this, database](http::ResponseWriter& w, http::Request&) {
        slowStarted.set_value();
        // Held until shutdown has given up waiting and closed the database
        // beneath this request (a fixed sleep lost that race on a loaded machine).
        (void)brl::testing::WaitUntil([&] { return database->IsClosed(); }, std::chrono::seconds(60));
        // The database was closed beneath this request: an error, never a crash.
        auto st = database->Exec("SELECT 1");
        slowResult.set_value(st ? "ok" : (st.error().Is(ErrKind::Closed) ? "closed" : st.error().message()));
        w.WriteHeader(200);
      });
    };
    return m;
  }
  brl::testing::TempDir baseTmp{"app"};
  fs::path base;
  config::Installation installation;  // what main would have read
  int lanPort = 0;
  std::promise<void> slowStarted;
  std::promise<std::string> slowResult;  // set by the request thread
};

TEST_F(AppTest, StartsServesMarksWindowRequestsAndShutsDownInOrder) {
  auto files = StaticFiles();
  BRL_ASSERT_OK(files);
  auto made = NewApp(installation, *files, Mounts());
  BRL_ASSERT_OK(made);
  std::unique_ptr<App> app = std::move(*made);
  ASSERT_TRUE(app->DB());
  EXPECT_EQ(app->Deps().ConfiguredPort, lanPort);
  EXPECT_EQ(app->Deps().ActivePort, lanPort);
  EXPECT_FALSE(app->Deps().PortConflict);
  auto us = services::CurrentUpdateStatus();
  EXPECT_FALSE(us.Available);
  EXPECT_EQ(us.LatestVersion, "Unknown");
  EXPECT_TRUE(fs::exists(fs::path(app->Paths().BaseDir) / "app.db"));

  // Before Startup the LAN listener is bound but not served.
  BRL_ASSERT_OK(app->StartWindowListener());
  const std::string mark = std::string("Cookie: ") + server::kWindowCookie + "=" + app->WindowSecret() + "\r\n";
  const uint16_t winPort = PortOf(app->WindowURL());
  EXPECT_TRUE(app->WindowURL().starts_with("http://127.0.0.1:"));
  // A window request before Startup has no window context.
  auto early = Fetch(winPort, "POST", "/open-in-browser", mark);
  BRL_ASSERT_OK(early);
  EXPECT_EQ(early->status, 500);

  ScriptedHost host([&](const WindowOptions& opt, ScriptedHost::Context& ctx) {
    EXPECT_EQ(opt.title, "Brindlow");
    EXPECT_EQ(opt.width, 1300);
    EXPECT_EQ(opt.height, 800);
    EXPECT_EQ(opt.red, 27);
    EXPECT_EQ(opt.green, 38);
    EXPECT_EQ(opt.blue, 54);
    EXPECT_EQ(opt.markCookieValue, app->WindowSecret());

    auto who = Fetch(winPort, "GET", "/whoami", mark);
    BRL_ASSERT_OK(who);
    EXPECT_EQ(who->body, "window 192.0.2.1:1234");
    auto unmarked = Fetch(winPort, "GET", "/whoami");
    BRL_ASSERT_OK(unmarked);
    EXPECT_TRUE(unmarked->body.starts_with("lan 127.0.0.1:")) << unmarked->body;
    auto wrong = Fetch(winPort, "GET", "/whoami", std::string("Cookie: ") + server::kWindowCookie + "=guess\r\n");
    BRL_ASSERT_OK(wrong);
    EXPECT_TRUE(wrong->body.starts_with("lan ")) << wrong->body;
    // The LAN listener never marks, whatever the request carries.
    auto lan = Fetch(lanPort, "GET", "/whoami", mark);
    BRL_ASSERT_OK(lan);
    EXPECT_TRUE(lan->body.starts_with("lan ")) << lan->body;
    auto lanOpen = Fetch(lanPort, "POST", "/open-in-browser",
                         mark + "Content-Type: application/x-www-form-urlencoded\r\n", "url=imports");
    BRL_ASSERT_OK(lanOpen);
    EXPECT_EQ(lanOpen->status, 500);

    auto open = Fetch(winPort, "POST", "/open-in-browser", mark + "Content-Type: application/x-www-form-urlencoded\r\n",
                      "url=imports");
    BRL_ASSERT_OK(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_EQ(open->body, "Opened in browser!");
    auto gallery = Fetch(winPort, "POST", "/open-in-browser", mark);
    auto web = Fetch(winPort, "POST", "/open-in-browser?url=https://example.org/x", mark);
    ASSERT_TRUE(gallery && web);
    EXPECT_EQ(web->status, 200);
    std::lock_guard lock(ctx.mu);
    const std::string lanBase = "http://" + server::GetLocalIP() + ":" + std::to_string(lanPort);
    ASSERT_EQ(ctx.opened.size(), 3u);
    EXPECT_EQ(ctx.opened[0], lanBase + "/imports");
    EXPECT_EQ(ctx.opened[1], lanBase + "/gallery");
    EXPECT_EQ(ctx.opened[2], "https://example.org/x");

    // A request still running at shutdown: it has the program's own grace.
    std::thread slow([&] { (void)Fetch(lanPort, "GET", "/slow"); });
    slowStarted.get_future().wait();
    slow.detach();
  });
  EXPECT_EQ(RunApp(*app, host), 0);

  // After Shutdown: nothing accepts, the log is checkpointed, the handle is closed.
  EXPECT_FALSE(Fetch(lanPort, "GET", "/login"));
  EXPECT_FALSE(Fetch(winPort, "GET", "/login"));
  EXPECT_TRUE(app->DB()->IsClosed());
  fs::path wal = fs::path(app->Paths().BaseDir) / "app.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  auto result = slowResult.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(result.get(), "closed");
}

TEST_F(AppTest, PreferredPortFromSettingsOrDefault) {
  config::Paths p = config::ComputePaths(base.string());
  for (const auto& dir : {p.BaseDir, p.Logs, p.Backups}) fs::create_directories(dir);
  auto d = db::Init(p);
  BRL_ASSERT_OK(d);
  repo::SettingsRepo settings(*d);
  struct Case {
    int64_t stored;
    int want;
  } cases[] = {{0, 8080}, {-4, 8080}, {1, 1}, {9123, 9123}};
  for (const auto& c : cases) {
    auto s = settings.Get();
    BRL_ASSERT_OK(s);
    s->ServerPort = c.stored;
    BRL_ASSERT_OK(settings.Update(*s));
    EXPECT_EQ(PreferredPort(*d), c.want) << c.stored;
  }
  // No readable settings: 8080.
  (*d)->Close();
  EXPECT_EQ(PreferredPort(*d), 8080);
  EXPECT_EQ(PreferredPort(nullptr), 8080);
}

TEST_F(AppTest, HostFailureEndsWithStatusOne) {
  auto files = StaticFiles();
  auto made = NewApp(installation, *files);
  BRL_ASSERT_OK(made);
  std::unique_ptr<App> app = std::move(*made);
  ScriptedHost host(nullptr, false);
  host.FailRun("web view runtime missing");
  EXPECT_EQ(RunApp(*app, host), 1);
  app->Shutdown(nullptr);
}

// Lines a device causes past its first few a minute are counted, not
// written; a stop writes the count of the minute it ends in to the log file,
// so every line is in the file, whole or counted.
TEST_F(AppTest, AStopWritesTheSummaryOfTheLinesLeftOutInItsLastMinute) {
  constexpr int kLines = 25;
  const std::string logs = config::ComputePaths(base.string()).Logs;
  auto previous = logging::Current();
  BRL_ASSERT_OK(logging::Init(logs));
  auto files = StaticFiles();
  BRL_ASSERT_OK(files);
  auto made = NewApp(installation, *files);
  BRL_ASSERT_OK(made);
  std::unique_ptr<App> app = std::move(*made);
  ScriptedHost host(
      [&](const WindowOptions&, ScriptedHost::Context&) {
        for (int i = 0; i < kLines; ++i)
          logging::Folded().Warn("192.0.2.77", "a line a device caused", {{"remote", "192.0.2.77"}});
      },
      false);
  EXPECT_EQ(RunApp(*app, host), 0);
  logging::SetLogger(previous);

  std::ifstream in(logging::FilePath(logs));
  int64_t whole = 0, counted = 0;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    const std::string msg = j.value("msg", "");
    if (msg == "a line a device caused") ++whole;
    if (msg == "repeated lines from one address left out" && j.value("remote", "") == "192.0.2.77")
      counted += j.value("count", int64_t{0});
  }
  EXPECT_EQ(whole, logging::kWholePerAddress);
  EXPECT_EQ(whole + counted, kLines);
}

// The plain lines a start prints: where to open it here, the gallery's
// address for the tablets, and the first administrator's password file while
// it exists (never the password).
TEST(StartupLines, NameTheAddressesAndThePasswordFile) {
  brl::testing::TempDir tmp{"lines"};
  const auto paths = brl::config::ComputePaths(tmp.path());
  std::filesystem::create_directories(paths.BaseDir);
  const std::string file = paths.BaseDir + "/" + std::string(brl::db::schema::kAdminPasswordFile);

  EXPECT_EQ(brl::app::StartupLines(paths, true, 8081, "192.168.1.20"),
            (std::vector<std::string>{"Brindlow is running.", "Open on this computer: http://127.0.0.1:8081/",
                                      "Tablets open: http://192.168.1.20:8081/gallery"}));
  std::ofstream(file) << "secret-pw\n";
  auto lines = brl::app::StartupLines(paths, true, 8080, "10.0.0.5");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Tablets open: http://10.0.0.5:8080/gallery");
  EXPECT_EQ(lines[3], "First administrator: sign in as \"admin\" with the password in " + file);
  for (const auto& l : lines) EXPECT_EQ(l.find("secret-pw"), std::string::npos) << l;

  // No network address: the tablets are told what to do instead.
  lines = brl::app::StartupLines(paths, true, 8080, "127.0.0.1");
  EXPECT_EQ(lines[2], "Tablets: this computer has no network address yet; join the tablets' network and start again.");
  // No port: the log says why.
  lines = brl::app::StartupLines(paths, false, 8080, "10.0.0.5");
  EXPECT_EQ(lines[0], "Brindlow could not open a network port, so the tablets cannot connect; the log in " +
                          paths.Logs + " says why.");
}

}  // namespace
}  // namespace brl::app
