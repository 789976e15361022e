// POST "/update-app" over 127.0.0.1 with the real update against a loopback
// HTTPS fake: the executable is a copy in a test folder, and the process's
// end is replaced by a flag so that the test goes on after a success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "app/self_update.h"
#include "common/files.h"
#include "services/update_status.h"
#include "support/https_fake.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "system/system_fixture.h"

namespace brl::testing {
namespace {

// Updates the program through its own route and then looks at what is left on disk. RealUpdateTest
// gives the route an update bound to the fixture's ctx, so a test can change the runner or the
// Program Files folders between two posts. A test scripts the fake's answers, publishes their URLs
// with Offer, and sends Post as the admin. The HX-Trigger header then tells the result: Message
// reads a failure's text from it, and a success leaves it empty. The offered update is
// process-wide state, so TearDown clears it for the next test.
std::string Toast(const Resp& r) { return r.headers.Get("HX-Trigger"); }
// The toast's message ("" when none).
std::string Message(const Resp& r) {
  // A header that does not parse, as the empty one after a success, gives "" here rather than a
  // test error.
  auto j = js::Parse(Toast(r));
  if (!j) return "";
  return (*j)["notify"]["message"].get<std::string>();
}

class RealUpdateTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    program = base / "Program Folder";
    // The apostrophe is deliberate: the installer's path goes into a single-quoted PowerShell
    // string, where it has to be doubled.
    temp = base / "it's temp";
    fs::create_directories(program);
    fs::create_directories(temp);
    exe = program / "brindlow";
    // A real program of this machine, so that its bytes pass the check for an executable when the
    // fake serves them back.
    fs::copy_file("/bin/true", exe);
    // An uncommon mode, so that a replacement which took a default mode instead of the old file's
    // would show.
    fs::permissions(exe, fs::perms(0751));
    original = *files::ReadFile(exe.string());
    fake = std::make_unique<FakeHTTPS>(base / "fake");
    ASSERT_TRUE(fake->ok());

    ctx.exePath = exe.string();
    ctx.paths = paths;
    ctx.caFile = fake->CAFile();
    ctx.tempDir = temp.string();
    ctx.runner = app::DefaultElevatedRunner();
    ctx.exit = [this] { exited = true; };
    // ctx is read through this at the time of the request, so what a test sets after SetUp still
    // counts.
    update = [this](const std::string& dl, const std::string& inst) { return app::runUpdateWindows(ctx, dl, inst); };
  }
  void TearDown() override {
    services::SetCurrentUpdateStatus(false, "", "", "");
    // The fake goes first, as its folder lies under the base folder that SystemTest set up.
    fake.reset();
    SystemTest::TearDown();
  }
  void Offer(const std::string& download, const std::string& installer = "") {
    services::SetCurrentUpdateStatus(true, "9.9.9", download, installer);
  }
  Result<Resp> Post() { return Req("POST", "/update-app", CookieHeader(Admin())); }
  fs::path Marker() const { return fs::path(paths.BaseDir) / "update_marker.txt"; }

  fs::path program, temp, exe;
  std::string original;
  std::unique_ptr<FakeHTTPS> fake;
  app::UpdateContext ctx;
  std::atomic<bool> exited{false};
};

TEST_F(RealUpdateTest, RefusedDownloadsLeaveTheExecutableAsItWas) {
  fake->Set("/missing", 404, "404 page not found\n");
  fake->Set("/empty", 200, "");
  FakeHTTPS::Answer cut;
  // Only 4000 bytes are sent while the expected message speaks of 5000: Truncated announces 1000
  // more than the body holds.
  cut.body = original.substr(0, 4000);
  cut.mode = FakeHTTPS::Mode::Truncated;
  fake->Set("/cut", cut);
  fake->Set("/script", 200, "#!/bin/sh\necho not a program\n");
  std::string wrongMachine = original;
  // In an ELF header e_machine follows the 16 identification bytes and the 2 of e_type, hence
  // offset 18. Adding one names another machine and leaves the rest of the file as it was.
  wrongMachine[18] = static_cast<char>(wrongMachine[18] + 1);  // e_machine
  fake->Set("/other-machine", 200, wrongMachine);
  struct Case {
    std::string url;
    std::string want;  // the whole message, or its beginning when it ends in ": "
  } cases[] = {
      {fake->URL("/missing"), "Update failed: server returned non-200 status: 404 Not Found"},
      {"http://127.0.0.1:" + std::to_string(fake->port()) + "/empty", "Update failed: failed to download update: "},
      {fake->URL("/empty"), "Update failed: failed to apply update: the download is empty"},
      {fake->URL("/cut"), "Update failed: failed to apply update: the download ended after 4000 of 5000 bytes"},
      {fake->URL("/script"),
       "Update failed: failed to apply update: the download is not an executable for this machine"},
      {fake->URL("/other-machine"),
       "Update failed: failed to apply update: the download is not an executable for this machine"},
  };
  for (const auto& c : cases) {
    Offer(c.url);
    auto r = Post();
    BRL_ASSERT_OK(r) << c.url;
    EXPECT_EQ(r->status, 200);
    if (c.want.ends_with(": ")) EXPECT_TRUE(Message(*r).starts_with(c.want)) << c.url << ": " << Message(*r);
    else EXPECT_EQ(Message(*r), c.want) << c.url;
    // The old bytes must still be there, with no partial download beside them and no marker that
    // would announce an update at the next start.
    EXPECT_EQ(*files::ReadFile(exe.string()), original) << c.url;
    EXPECT_EQ(Names(program.string()), std::vector<std::string>{"brindlow"}) << c.url;
    EXPECT_FALSE(fs::exists(Marker())) << c.url;
  }
  // The flag is never reset in the loop, so one look at the end covers all the cases.
  EXPECT_FALSE(exited);
  EXPECT_NE(logs->Text().find(R"("msg":"update failed")"), std::string::npos);
}

TEST_F(RealUpdateTest, ASoundDownloadReplacesTheExecutableAndRelaunches) {
  // Bytes after the end of an ELF image do not stop it from being an executable, so this passes
  // the check and still differs from the original.
  const std::string served = original + std::string("appended bytes of the new release");
  fake->Set("/brindlow", 200, served);
  Offer(fake->URL("/brindlow"));
  auto r = Post();
  BRL_ASSERT_OK(r);
  EXPECT_EQ(Toast(*r), "");
  EXPECT_TRUE(exited);
  EXPECT_EQ(*files::ReadFile(exe.string()), served);
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so none of them may have been added.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(Names(program.string()), std::vector<std::string>{"brindlow"});
  // The marker holds the version that was running, not the offered 9.9.9: the next start needs to
  // know what it was updated from.
  EXPECT_EQ(*files::ReadFile(Marker().string()), std::string(config::AppVersion));
}

TEST_F(RealUpdateTest, ProgramFilesInstallsUseTheInstaller) {
  // A plain, case-blind prefix: the folder's name only begins like it.
  std::string prefix = program.string().substr(0, program.string().size() - 3);
  // With the last three letters cut off, the prefix ends in "PROGRAM FOL", which matches "Program
  // Folder" only if case is ignored and no folder boundary is asked for.
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ctx.programFilesDirs = {"", prefix};
  EXPECT_TRUE(app::isProgramFiles(exe.string(), ctx.programFilesDirs));

  Offer(fake->URL("/brindlow"));
  EXPECT_EQ(Message(*Post()), "Update failed: no installer artifact available to update Program Files install");

  fake->Set("/setup.exe", 200, "installer bytes");
  Offer(fake->URL("/brindlow"), fake->URL("/setup.exe"));
  EXPECT_EQ(Message(*Post()), "Update failed: failed to run elevated installer: cannot elevate on this platform");
  // The installer had been downloaded before the runner refused, so an empty folder shows that it
  // was removed on failure.
  EXPECT_TRUE(Names(temp.string()).empty()) << Names(temp.string()).front();
  EXPECT_EQ(*files::ReadFile(exe.string()), original);

  // What the installer is run with, and that it is gone afterwards as well.
  std::vector<std::string> argv;
  std::string seenContent;
  mode_t seenMode = 0;
  // The installer exists only while the runner runs, so its content and mode have to be read in
  // here.
  ctx.runner = [&](const std::vector<std::string>& a) -> Status {
    argv = a;
    std::string path = a[3].substr(a[3].find('\'') + 1);
    path = path.substr(0, path.find("' -ArgumentList"));
    std::string unq;
    // Undoes PowerShell's quoting: of two quotes the first is kept and the second skipped, so
    // "it''s temp" is read as "it's temp".
    for (size_t i = 0; i < path.size(); ++i) {
      unq += path[i];
      if (path[i] == '\'') ++i;
    }
    seenContent = *files::ReadFile(unq);
    struct stat st;
    ::stat(unq.c_str(), &st);
    seenMode = st.st_mode & 0777;
    return Fail("exit status 1");
  };
  EXPECT_EQ(Message(*Post()), "Update failed: failed to run elevated installer: exit status 1");
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], "powershell");
  EXPECT_EQ(argv[1], "-NoProfile");
  EXPECT_EQ(argv[2], "-Command");
  EXPECT_TRUE(
      argv[3].starts_with("Start-Process -FilePath '" + (base / "it''s temp").string() + "/brindlow-installer-"))
      << argv[3];
  EXPECT_TRUE(argv[3].ends_with(".exe' -ArgumentList '/S' -Verb RunAs -Wait")) << argv[3];
  EXPECT_EQ(seenContent, "installer bytes");
  EXPECT_EQ(seenMode, 0700u);
  EXPECT_TRUE(Names(temp.string()).empty());

  // A successful installer run: marker, relaunch, end; no installer left.
  ctx.runner = [](const std::vector<std::string>&) { return Status(Ok()); };
  auto r = Post();
  EXPECT_EQ(Toast(*r), "");
  EXPECT_TRUE(exited);
  EXPECT_TRUE(Names(temp.string()).empty());
  EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(RealUpdateTest, TwoRequestsAtOnceRunOneUpdate) {
  std::promise<void> go;
  FakeHTTPS::Answer held;
  held.status = 404;
  held.body = "gone";
  // The fake holds its answer until go is set, which keeps the first update running for as long as
  // the test needs.
  held.gate = go.get_future().share();
  fake->Set("/held", held);
  Offer(fake->URL("/held"));
  const std::string cookie = CookieHeader(Admin());
  auto first = std::async(std::launch::async, [&] { return Req("POST", "/update-app", cookie); });
  // One hit means that the first update is in its download; a second post sent earlier could win
  // the race and be the one that runs.
  ASSERT_TRUE(WaitUntil([&] { return fake->Hits("/held") == 1; }, std::chrono::seconds(20)));
  auto second = Req("POST", "/update-app", cookie);
  EXPECT_EQ(Message(*second), "Update failed: an update is already in progress");
  // Has to come before first.get(), which would otherwise wait for an answer that is still held.
  go.set_value();
  EXPECT_EQ(Message(*first.get()), "Update failed: server returned non-200 status: 404 Not Found");
  // Still one: the second request was turned away before it downloaded anything.
  EXPECT_EQ(fake->Hits("/held"), 1);
}

}  // namespace
}  // namespace brl::testing
