// The real App under the WebKitGTK window on a private X display (the CTest
// command starts Xvfb and stops it): sign-in, the administration frame, the
// live tray, uploads and beacons from the page, foreign links, the folder
// dialog and the shutdown when the window closes. Then the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/routes.h"
#include "app/window/gtk_host.h"
#include "common/files.h"
#include "http/multipart.h"
#include "logging/log.h"
#include "models/status.h"
#include "server/broadcast.h"
#include "server/window.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::app {
namespace {

namespace fs = std::filesystem;
using brl::testing::WaitUntil;

// What the test routes saw.
struct Seen {
  std::mutex mu;  // guards beacons
  std::vector<std::string> beacons;
};
Seen gSeen;

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += std::string{d[c >> 4], d[c & 15]};
  return out;
}

server::RouteMounts TestMounts() {
  server::RouteMounts m = AppRoutes();
  auto signedIn = m.signedIn;
  m.signedIn = [signedIn](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
    if (signedIn) signedIn(g, t, d);
    g.Post("/test/upload", [](http::ResponseWriter& w, http::Request& r) {
      std::string out = "no file";
      if (r.ParseMultipartForm(1 << 20) && r.Multipart() && !r.Multipart()->file["file"].empty()) {
        const auto& f = r.Multipart()->file["file"].front();
        auto rd = f.Open();
        auto bytes = rd ? http::ReadAll(**rd, 1 << 20) : Result<std::string>(Fail("open"));
        out = f.filename + ":" + std::to_string(f.size) + ":" + (bytes ? Hex(*bytes) : "?") + ":" +
              r.FormValue("note") + ":" + r.ctx.String("username") + (server::GetWindowCtx(r) ? ":window" : ":lan");
      }
      w.WriteHeader(200);
      (void)w.Write(out);
    });
    g.Post("/test/beacon", [](http::ResponseWriter& w, http::Request& r) {
      auto body = http::ReadAll(*r.body, 1 << 20);
      std::lock_guard lock(gSeen.mu);
      gSeen.beacons.push_back((body ? *body : "?") + "|" + r.ctx.String("username") +
                              (server::GetWindowCtx(r) ? "|window" : "|lan"));
      w.WriteHeader(204);
    });
  };
  return m;
}

// A recording "system browser" registered through the XDG folders.
void InstallRecordingBrowser(const fs::path& home, const fs::path& record) {
  fs::create_directories(home / "data" / "applications");
  fs::create_directories(home / "config");
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms(0700));
  const fs::path script = home / "record-url.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  fs::permissions(script, fs::perms(0755));
  std::ofstream(home / "data" / "applications" / "brl-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=brl-recorder.desktop\n"
         "x-scheme-handler/https=brl-recorder.desktop\n";
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests run under Xvfb (see tests/app/CMakeLists.txt)";
    suite = fs::temp_directory_path() / ("brl-window-" + std::to_string(::getpid()));
    fs::remove_all(suite);
    fs::create_directories(suite);
    InstallRecordingBrowser(suite / "home", suite / "opened.txt");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (suite / "no-bus").string()).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("BRINDLOW_HEADLESS");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(suite, ec);
  }
  void SetUp() override {
    base = suite / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(base);
    installation.LocalAppData = base.string();
    installation.Home = base.string();
    installation.AdminPassword = "admin-pw";
    installation.HasDisplay = true;
    logs = std::make_shared<brl::testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                         logging::Level::Debug));
  }
  void TearDown() override { logging::SetLogger(nullptr); }

  static std::string Opened() {
    auto t = files::ReadFile((suite / "opened.txt").string());
    return t ? *t : "";
  }
  // Polls a page expression until it gives the wanted JSON text.
  static bool PageSays(WindowDriver& d, const std::string& body, const std::string& want,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string last;
    bool ok = WaitUntil(
        [&] {
          auto r = d.Evaluate(body);
          last = r ? *r : "error: " + r.error().message();
          if (last == want) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // paces the page's evaluations
          return false;
        },
        brl::testing::ScaledToLoad(limit));
    if (!ok) ADD_FAILURE() << body << "\n  gave " << last << "\n  wanted " << want;
    return ok;
  }

  static inline fs::path suite;
  fs::path base;
  config::Installation installation;  // what main would have read
  std::shared_ptr<brl::testing::LogCapture> logs;
};

TEST_F(WindowTest, TheProgramInItsWindow) {
  auto files = StaticFiles();
  BRL_ASSERT_OK(files);
  auto made = NewApp(installation, *files, TestMounts());
  BRL_ASSERT_OK(made);
  std::unique_ptr<App> app = std::move(*made);
  ASSERT_TRUE(app);
  const std::string folder = (base / "Chosen Folder").string();
  fs::create_directories(folder);

  auto host = NewGtkHost([&](const WindowOptions& opt, WindowDriver& d) {
    EXPECT_EQ(opt.title, "Brindlow");
    EXPECT_EQ(opt.width, 1300);
    EXPECT_EQ(opt.height, 800);
    // Not signed in: the sign-in page; signing in through its form.
    ASSERT_TRUE(PageSays(d, "return !!document.querySelector('form[hx-post=\"/login\"]') && !!window.htmx;", "true"));
    ASSERT_TRUE(
        d.Evaluate("document.getElementById('username').value = 'admin';"
                   "document.getElementById('password').value = 'admin-pw';"
                   "document.querySelector('button[type=submit]').click(); return true;"));
    ASSERT_TRUE(PageSays(d, "const r = await fetch('/whatsnew', {redirect: 'manual'}); return r.status;", "200"));
    // The sign-in's own redirect (to the events page) lands first, so it cannot replace the page asked for next.
    ASSERT_TRUE(PageSays(d, "return location.pathname === '/events' && document.readyState === 'complete';", "true"));
    // The administration frame.
    BRL_ASSERT_OK(d.Evaluate("location.href = '/whatsnew'; return true;"));
    ASSERT_TRUE(PageSays(d,
                         "return document.title + '|' + !!document.getElementById('admin-content') + '|' + "
                         "!!document.querySelector('aside, nav') + '|' + !!window.Alpine;",
                         "\"What's New - Brindlow|true|true|true\""));

    // A published status reaches the tray.
    models::GlobalSystemStatus st;
    st.TotalQueued = 10;
    st.Completed = 4;
    st.Progress = 40;
    st.BatchActive = true;
    bool shown = WaitUntil(
        [&] {
          server::BroadcastSystemStatus(st);
          auto r = d.Evaluate(
              "const s = Alpine.store('tray'); return s.completed + '/' + s.totalQueued + '|' + "
              "document.body.innerText.includes('Processing image 4 of 10');");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));  // paces the publications and evaluations
          return r && *r == "\"4/10|true\"";
        },
        brl::testing::ScaledToLoad(std::chrono::seconds(20)));
    EXPECT_TRUE(shown);

    // A File in FormData and a beacon reach the routes whole, with the session and the window's mark.
    auto up = d.Evaluate(
        "const fd = new FormData(); fd.append('note', 'n1');"
        "fd.append('file', new File([new Uint8Array([0, 1, 2, 255, 10, 13])], 'photo.bin', {type: 'application/octet-stream'}));"
        "const r = await fetch('/test/upload', {method: 'POST', body: fd}); return r.status + ':' + await r.text();");
    BRL_ASSERT_OK(up);
    EXPECT_EQ(*up, "\"200:photo.bin:6:000102ff0a0d:n1:admin:window\"");
    const std::string beacon(3000, 'b');
    auto sent =
        d.Evaluate("return navigator.sendBeacon('/test/beacon', new Blob(['" + beacon + "'], {type: 'text/plain'}));");
    BRL_ASSERT_OK(sent);
    EXPECT_EQ(*sent, "true");
    EXPECT_TRUE(WaitUntil(
        [&] {
          std::lock_guard lock(gSeen.mu);
          return !gSeen.beacons.empty();
        },
        brl::testing::ScaledToLoad(std::chrono::seconds(20))));
    {
      std::lock_guard lock(gSeen.mu);
      ASSERT_EQ(gSeen.beacons.size(), 1u);
      EXPECT_EQ(gSeen.beacons[0], beacon + "|admin|window");
    }

    // A foreign link opens in the system browser; the view stays.
    const std::string before = d.CurrentURI();
    EXPECT_TRUE(before.ends_with("/whatsnew")) << before;
    ASSERT_TRUE(
        d.Evaluate("const a = document.createElement('a'); a.href = 'https://192.0.2.10/elsewhere?x=1';"
                   "a.textContent = 'away'; document.body.appendChild(a); a.click(); return true;"));
    EXPECT_TRUE(WaitUntil([] { return Opened().find("https://192.0.2.10/elsewhere?x=1") != std::string::npos; },
                          brl::testing::ScaledToLoad(std::chrono::seconds(20))))
        << Opened();
    // Nothing is meant to happen, so no state to wait for: time for a view
    // that wrongly followed the link as well to leave the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.CurrentURI(), before);

    // The folder dialog, asked from a request's thread, answered in GTK's own chooser; then cancelled.
    server::WindowCtx ctx = app->Deps().WindowCtx->Load();
    ASSERT_TRUE(ctx);
    for (const std::string& answer : {folder, std::string()}) {
      auto chosen = std::async(std::launch::async, [&] { return ctx->FolderDialog("Choose the event folder"); });
      EXPECT_TRUE(WaitUntil([&] { return d.AnswerFolderDialog(answer); },
                            brl::testing::ScaledToLoad(std::chrono::seconds(20))));
      ASSERT_EQ(chosen.wait_for(brl::testing::ScaledToLoad(std::chrono::seconds(20))), std::future_status::ready);
      auto got = chosen.get();
      BRL_ASSERT_OK(got);
      EXPECT_EQ(*got, answer);
    }

    fs::create_directories(BRINDLOW_ARTIFACTS);
    const std::string png = std::string(BRINDLOW_ARTIFACTS) + "/window.png";
    auto snap = d.Snapshot(png);
    BRL_EXPECT_OK(snap);
    EXPECT_GT(fs::file_size(png), 1000u);
  });

  EXPECT_EQ(RunApp(*app, *host), 0);
  // Closing the window ran Shutdown: the WAL is checkpointed.
  const std::string text = logs->Text();
  EXPECT_NE(text.find("desktop window opened"), std::string::npos);
  EXPECT_NE(text.find("application shutting down; flushing database WAL"), std::string::npos) << text;
  EXPECT_EQ(text.find("failed to checkpoint WAL on shutdown"), std::string::npos) << text;
  fs::path wal = fs::path(app->Paths().BaseDir) / "app.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

TEST_F(WindowTest, ClosingTheWindowAnswersAnOpenFolderDialogAsCancelled) {
  auto files = StaticFiles();
  BRL_ASSERT_OK(files);
  auto made = NewApp(installation, *files, AppRoutes());
  BRL_ASSERT_OK(made);
  std::unique_ptr<App> app = std::move(*made);
  std::future<Result<std::string>> chosen;
  auto host = NewGtkHost([&](const WindowOptions&, WindowDriver& d) {
    server::WindowCtx ctx = app->Deps().WindowCtx->Load();
    ASSERT_TRUE(ctx);
    chosen = std::async(std::launch::async, [ctx] { return ctx->FolderDialog("Choose"); });
    // Wait until the chooser is up, then close the window under it.
    EXPECT_TRUE(WaitUntil([&] {
      auto r = d.Evaluate("return 1;");
      return r && chosen.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
    }));
    EXPECT_TRUE(WaitUntil([&] { return d.FolderDialogOpen(); }, brl::testing::ScaledToLoad(std::chrono::seconds(20))));
  });
  EXPECT_EQ(RunApp(*app, *host), 0);
  ASSERT_TRUE(chosen.valid());
  ASSERT_EQ(chosen.wait_for(brl::testing::ScaledToLoad(std::chrono::seconds(10))), std::future_status::ready);
  auto closed = chosen.get();
  BRL_ASSERT_OK(closed);
  EXPECT_EQ(*closed, "");
  // After the window has gone, the context answers at once: no dialog can open.
  server::WindowCtx ctx = app->Deps().WindowCtx->Load();
  EXPECT_FALSE(ctx->FolderDialog("again"));
  EXPECT_FALSE(ctx->OpenURL("https://192.0.2.10/"));
}

TEST_F(WindowTest, TheRealProgramOpensItsWindowAndEndsOnSigterm) {
  // The real program reads its installation from the environment.
  ::setenv("LOCALAPPDATA", base.c_str(), 1);
  ::setenv("BRINDLOW_ADMIN_PASSWORD", "admin-pw", 1);
  // The whole environment goes on (the display above all); its standard error is read for a report.
  const std::string err = (base / "program.err").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    brl::testing::StderrTo(err);
    ::execl(BRINDLOW_BIN, BRINDLOW_BIN, nullptr);
    ::_exit(127);
  }
  const fs::path log = base / "brindlow" / "brindlow" / "logs" / "brindlow.log";
  bool up = WaitUntil(
      [&] {
        auto t = files::ReadFile(log.string());
        return t && t->find("desktop window opened") != std::string::npos;
      },
      brl::testing::ScaledToLoad(std::chrono::seconds(30)));
  EXPECT_TRUE(up);
  // The first page loads meanwhile, which nothing outside the program shows:
  // the stop finds a view at work, not one still starting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = -1;
  bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                         brl::testing::ScaledToLoad(std::chrono::seconds(30)));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  brl::testing::ExpectNoSanitizerReport(err, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  auto t = files::ReadFile(log.string());
  BRL_ASSERT_OK(t);
  EXPECT_NE(t->find("application shutting down; flushing database WAL"), std::string::npos) << *t;
}

}  // namespace
}  // namespace brl::app
