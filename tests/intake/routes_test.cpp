// The "/imports" routes over real HTTP on 127.0.0.1: the real router, sign-in
// gate, database and image pool, an active event, real JPEGs.
#include "server/web_fixture.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "app/window_host.h"
#include "common/files.h"
#include "common/json.h"
#include "common/temp_places.h"
#include "imaging/make_images.h"
#include "intake/dispatch.h"
#include "intake/leftovers.h"
#include "intake/routes.h"
#include "repo/event_repo.h"
#include "repo/gallery_repo.h"
#include "repo/order_repo.h"
#include "services/image_pool.h"
#include "support/scripted_host.h"
#include "support/session_counts.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kLong = 30s;
constexpr const char* kBoundary = "brlBoundary7MA4YWxk";

struct Part {
  std::string name, filename, data;  // a value when filename is empty
};
std::string MultipartBody(const std::vector<Part>& parts) {
  std::string b;
  for (const auto& p : parts) {
    b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    b += "\r\n\r\n" + p.data + "\r\n";
  }
  return b + "--" + kBoundary + "--\r\n";
}
std::string Str(const testimg::Bytes& b) { return std::string(b.begin(), b.end()); }
const std::string& Photo() {
  static const std::string s = Str(testimg::JPEG(320, 240, testimg::Solid(30, 120, 200)));
  return s;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ImportRoutesTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // Temporary files of this test only (spills and upload copies).
    tmp = (base / "tmp").string();
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    images = paths.OneClickUpload;
    outside = (base / "outside").string();
    fs::create_directories(outside + "/inner");
    testimg::WriteFile(outside + "/keep.jpg", {'k'});
    sibling = images + "2";  // a prefix sibling of the imported-images folder
    fs::create_directories(sibling);
    fs::create_directory_symlink(outside, images + "/out");
    models::Event ev;
    ev.EventName = "Riverside";
    ev.IsActive = true;
    BRL_ASSERT_OK(repo::EventRepo(database).Create(ev));
    auto active = repo::EventRepo(database).GetActive();
    ASSERT_TRUE(active && *active);
    eventID = (*active)->ID;
    session = SignIn("admin", "admin-pw");
    ASSERT_FALSE(session.empty());
  }
  void TearDown() override {
    // The imports' threads are joined, as a stop of the program joins them.
    intake::BeginStoppingImports();
    intake::FinishStoppingImports();
    ::unsetenv("TMPDIR");
    WebTest::TearDown();
  }
  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    m.signedIn = [this](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      g.Mount("/imports", intake::ImportRoutes(t, d, options));
    };
    return m;
  }

  Result<Resp> Get(const std::string& target) { return Req("GET", target, CookieHeader(session)); }
  Result<Resp> Post(const std::string& target, const std::string& form) {
    return Req("POST", target, CookieHeader(session), form);
  }
  // An upload sent a few bytes at a time, as a slow client sends it.
  Result<Resp> Upload(const std::vector<Part>& parts, size_t step = 0, uint16_t to = 0, std::string extra = "") {
    const std::string body = MultipartBody(parts);
    Client c(to ? to : port);
    if (!c.ok()) return Fail(c.error());
    std::string head = "POST /imports/upload-batch HTTP/1.1\r\nHost: t\r\n" + CookieHeader(session) + extra +
                       "Content-Type: multipart/form-data; boundary=" + kBoundary +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!c.Send(head)) return Fail(c.error());
    if (step == 0) {
      if (!c.Send(body)) return Fail(c.error());
    } else {
      for (size_t i = 0; i < body.size(); i += step) {
        if (!c.Send(std::string_view(body).substr(i, step))) return Fail(c.error());
        if ((i / step) % 16 == 0) std::this_thread::sleep_for(1ms);  // the slow client's pace: the case itself
      }
    }
    return c.Read();
  }
  bool JobDone(int64_t total) {
    auto s = tracker->GetSnapshot();
    return s.total == total && s.completed == total;
  }
  std::map<std::string, int64_t> SessionCounts() { return brl::testing::SessionCounts(database, eventID); }
  // The process pool's delayed resets of finished folder-monitor batches
  // armed so far (none before the pool is made).
  static size_t ResetsArmed() {
    auto* pool = services::ImagePool();
    return pool ? pool->ResetsForTesting().armed : 0;
  }
  // A reset armed after ResetsArmed gave armed has run, and none is due.
  static bool ResetRunSince(size_t armed) {
    auto* pool = services::ImagePool();
    if (!pool) return false;
    const auto r = pool->ResetsForTesting();
    return r.armed > armed && r.due == 0;
  }
  std::string FileStatus(const std::string& rel) {
    for (const auto& f : tracker->GetFiles())
      if (f.RelPath == rel) return f.Status;
    return "<none>";
  }
  // Nothing of an upload is left in the temporary folder or beside the copies.
  void ExpectNoLeftovers() {
    EXPECT_TRUE(WaitUntil([&] { return Names(tmp).empty(); }, kLong)) << ::testing::PrintToString(Names(tmp));
    EXPECT_TRUE(WaitUntil([&] { return Names(paths.UploadTemp).empty(); }, kLong))
        << ::testing::PrintToString(Names(paths.UploadTemp));
    for (const auto& n : Names(images)) EXPECT_FALSE(files::IsOwnTempName(n)) << n;
  }

  intake::ImportOptions options;
  std::string tmp, images, outside, sibling, session;
  int64_t eventID = 0;
};

TEST_F(ImportRoutesTest, PathsOutsideAreRefusedAndCreateNothing) {
  const auto before = Names(base.string());
  struct Case {
    std::string method, target, form;
  } cases[] = {
      {"GET", "/imports?path=..", ""},
      {"GET", "/imports?path=../img2", ""},
      {"GET", "/imports?path=%00", ""},
      {"GET", "/imports?path=out", ""},
      {"GET", "/imports?path=out/inner", ""},
      {"GET", "/imports/upload-form?path=..", ""},
      {"GET", "/imports/upload-form?path=../img2", ""},
      {"GET", "/imports/upload-form?path=a%00b", ""},
      {"GET", "/imports/upload-form?path=out", ""},
      {"POST", "/imports/create", "current_path=..&folder_name=made"},
      {"POST", "/imports/create", "current_path=.&folder_name=../img2/made"},
      {"POST", "/imports/create", "current_path=.&folder_name=a%00b"},
      {"POST", "/imports/create", "current_path=out&folder_name=made"},
      {"POST", "/imports/create", "current_path=out/inner&folder_name=made"},
      {"POST", "/imports/delete-item", "path=.&current_path=."},
      {"POST", "/imports/delete-item", "path=..&current_path=."},
      {"POST", "/imports/delete-item", "path=../img2&current_path=."},
      {"POST", "/imports/delete-item", "path=out/keep.jpg&current_path=."},
      {"POST", "/imports/delete-item", "path=out/inner&current_path=out"},
      {"POST", "/imports/delete-item", "path=keep.jpg%00&current_path=."},
      {"GET", "/imports/delete-confirm?path=a%00b&current_path=.", ""},
      {"POST", "/imports/import-native", "path=.."},
      {"POST", "/imports/import-native", "path=out"},
      // Climbing out is refused even when the path comes back in; a backslash is a separator.
      {"GET", "/imports?path=../" + fs::path(images).filename().string(), ""},
      {"GET", "/imports?path=..%5Cimg2", ""},
      {"POST", "/imports/delete-item", "path=..%5Cimg2&current_path=."},
  };
  for (const auto& c : cases) {
    auto r = c.method == "GET" ? Get(c.target) : Post(c.target, c.form);
    BRL_ASSERT_OK(r) << c.target;
    EXPECT_EQ(r->status, 403) << c.target << " " << c.form;
    EXPECT_EQ(r->body, "Access denied\n") << c.target << " " << c.form;
  }
  struct Up {
    std::string path, rel;
  } ups[] = {{"..", "x.jpg"},
             {"../img2", "x.jpg"},
             {"out", "x.jpg"},
             {".", "../x.jpg"},
             {".", "../img2/x.jpg"},
             {".", "out/x.jpg"},
             {std::string("a\0b", 3), "x.jpg"},
             {".", std::string("x\0.jpg", 6)}};
  for (const auto& u : ups) {
    auto r = Upload({{"path", "", u.path}, {"file", "x.jpg", Photo()}, {"relative_path", "", u.rel}});
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 403) << u.path << " " << u.rel;
  }
  EXPECT_EQ(Names(base.string()), before) << "a refused request created or removed something";
  EXPECT_EQ(tracker->GetSnapshot().total, 0);
  ExpectNoLeftovers();

  // Joins are lexical: an absolute-looking name lands inside.
  auto r = Post("/imports/create", "current_path=.&folder_name=/abs");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(fs::is_directory(images + "/abs"));
  r = Upload({{"path", "", "."}, {"file", "x.jpg", Photo()}, {"relative_path", "", "/abs/x.jpg"}});
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(images + "/abs/x.jpg"); }, kLong));
  // Deleting the link removes the link only.
  r = Post("/imports/delete-item", "path=out&current_path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(fs::exists(fs::symlink_status(images + "/out")));
  EXPECT_TRUE(fs::exists(outside + "/keep.jpg"));
}

TEST_F(ImportRoutesTest, CreateAndDeleteAnswersAndRedirects) {
  struct Case {
    std::string target, form;
    int status;
    std::string redirect, body;
  } cases[] = {
      {"/imports/create", "current_path=.&folder_name=Ceremony", 200, "/imports?path=.", ""},
      {"/imports/create", "folder_name=Vows", 200, "/imports?path=.", ""},
      {"/imports/create", "current_path=.&folder_name=a%26b%2Bc%23d", 200, "/imports?path=.", ""},
      {"/imports/create", "current_path=a%26b%2Bc%23d&folder_name=inner", 200, "/imports?path=a%26b%2Bc%23d", ""},
      {"/imports/create", "current_path=.&folder_name=", 400, "", "Folder name is required\n"},
      {"/imports/delete-item", "path=a%26b%2Bc%23d/inner&current_path=a%26b%2Bc%23d", 200,
       "/imports?path=a%26b%2Bc%23d", ""},
      {"/imports/delete-item", "path=Vows&current_path=.", 200, "/imports", ""},
      {"/imports/delete-item", "path=Ceremony", 200, "/imports", ""},
      {"/imports/delete-item", "path=&current_path=.", 400, "", "Path is required\n"},
  };
  for (const auto& c : cases) {
    auto r = Post(c.target, c.form);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status) << c.form;
    EXPECT_EQ(r->headers.Get("HX-Redirect"), c.redirect) << c.form;
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body) << c.form;
    }
  }
  EXPECT_EQ(Names(images), (std::vector<std::string>{"a&b+c#d", "out"}));

  // A folder that cannot be made.
  testimg::WriteFile(images + "/file.jpg", {'f'});
  auto r = Post("/imports/create", "current_path=file.jpg&folder_name=x");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "Failed to create folder\n");

  r = Get("/imports/delete-confirm?path=a%26b%2Bc%23d/p.jpg&current_path=a%26b%2Bc%23d");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Are you sure you want to delete p.jpg?"), std::string::npos);
  EXPECT_NE(r->body.find("hx-post=\"/imports/delete-item\""), std::string::npos);
  r = Get("/imports/delete-confirm?current_path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Path is required\n");
}

TEST_F(ImportRoutesTest, LibraryListsOneLevelAndAMissingFolderAsTheTop) {
  fs::create_directories(images + "/Img-Session");
  fs::create_directories(images + "/.hidden");
  testimg::WriteFile(images + "/img_001.jpg", {'1'});
  testimg::WriteFile(images + "/DSC_002.JPG", {'1'});
  testimg::WriteFile(images + "/notes.txt", {'1'});
  testimg::WriteFile(images + "/Img-Session/x y#1.jpg", {'z'});
  auto r = Get("/imports?path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<title>Import Photos - Brindlow</title>"), std::string::npos);
  // Page data as JSON strings inside the attribute.
  EXPECT_NE(r->body.find("folders: [&#34;Img-Session&#34;,&#34;out&#34;]"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("files: [&#34;DSC_002.JPG&#34;,&#34;img_001.jpg&#34;]"), std::string::npos);

  // The thumbnails' file route is still the open one below the mount.
  r = Get("/imports/view/Img-Session/x%20y%231.jpg");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "z");

  // A folder that does not exist shows the top, made on first use.
  fs::remove_all(images);
  r = Get("/imports?path=Gone");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("currentPath: &#34;.&#34;"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(images));
}

TEST_F(ImportRoutesTest, TricklingUploadWritesBothAndRecordsTheirSessions) {
  fs::create_directories(images + "/Target");
  auto r = Upload({{"path", "", "Target"},
                   {"file", "x.jpg", Photo()},
                   {"relative_path", "", "x.jpg"},
                   {"file", "y.jpg", Photo()},
                   {"relative_path", "", "day1/y.jpg"},
                   {"file", "readme.txt", "not a photo"},
                   {"relative_path", "", "readme.txt"}},
                  /*step=*/777);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  ASSERT_TRUE(WaitUntil([&] { return JobDone(2); }, kLong));
  EXPECT_EQ(FileStatus("x.jpg"), "completed");
  EXPECT_EQ(FileStatus("day1/y.jpg"), "completed");
  EXPECT_TRUE(testimg::DecodeJPEGRGB(testimg::ReadFile(images + "/Target/x.jpg")).ok);
  EXPECT_TRUE(testimg::DecodeJPEGRGB(testimg::ReadFile(images + "/Target/day1/y.jpg")).ok);
  EXPECT_FALSE(fs::exists(images + "/Target/readme.txt"));
  EXPECT_EQ(tracker->GetLastImportContext().sourceDir, "");
  EXPECT_EQ(tracker->GetLastImportContext().targetDir, "Target");
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts().size() == 2; }, kLong));
  EXPECT_EQ(SessionCounts(), (std::map<std::string, int64_t>{{"Unassigned", 1}, {"day1", 1}}));
  ExpectNoLeftovers();
}

class SpillTest : public ImportRoutesTest {
 protected:
  void SetUp() override {
    options.uploadMemory = 1024;  // every photo spills
    ImportRoutesTest::SetUp();
  }
};

TEST_F(SpillTest, SpilledPartsAndCopiesAreGoneAfterTheJob) {
  std::vector<Part> parts = {{"path", "", "."}};
  for (int i = 0; i < 6; ++i) {
    parts.push_back({"file", "p" + std::to_string(i) + ".jpg", Photo()});
    parts.push_back({"relative_path", "", "S/p" + std::to_string(i) + ".jpg"});
  }
  // One that fails in the worker, one in dispatch (its destination folder is a file).
  parts.push_back({"file", "bad.jpg", std::string(4000, 'x')});
  parts.push_back({"relative_path", "", "bad.jpg"});
  testimg::WriteFile(images + "/F", {'f'});
  parts.push_back({"file", "f.jpg", Photo()});
  parts.push_back({"relative_path", "", "F/f.jpg"});
  auto r = Upload(parts, 4096);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(8); }, kLong));
  auto snap = tracker->GetSnapshot();
  EXPECT_EQ(snap.succeeded, 6);
  EXPECT_EQ(snap.errors, 2);
  ExpectNoLeftovers();
  EXPECT_NE(logs->Text().find("browser import mkdir failed"), std::string::npos);
}

TEST_F(ImportRoutesTest, UploadAnswersWithoutAJob) {
  // Non-images only: 200 and no job.
  auto r = Upload({{"path", "", "."}, {"file", "a.txt", "x"}, {"file", "b.CR2", "y"}});
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(tracker->GetSnapshot().total, 0);
  // 1001 parts: the target and 500 files.
  std::vector<Part> parts = {{"path", "", "."}};
  for (int i = 0; i < 500; ++i) {
    parts.push_back({"file", "p" + std::to_string(i) + ".jpg", "x"});
    parts.push_back({"relative_path", "", "p" + std::to_string(i) + ".jpg"});
  }
  r = Upload(parts);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Failed to parse form: multipart: message too large\n");
  // Not a form at all.
  r = Post("/imports/upload-batch", "path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(r->body.starts_with("Failed to parse form: ")) << r->body;
  EXPECT_EQ(tracker->GetSnapshot().total, 0);
  ExpectNoLeftovers();
}

// A watched folder's batch counts its photos as a folder import does: the
// good ones as successes, each damaged one listed in plain words with the
// decoder's own text beside them, on "/system-status" as in the tray.
TEST_F(ImportRoutesTest, AWatchedFolderBatchCountsItsSuccessesAndNamesItsDamagedPhotos) {
  const std::string watched = (base / "cards").string();
  fs::create_directories(watched);
  const size_t armed = ResetsArmed();
  BRL_ASSERT_OK(monitor->Start(watched, images, eventID, deps.Registry->ImportEvents));
  const std::string good = Photo();
  const std::string truncated = good.substr(0, 40);
  // Cut at a third, inside its picture data: decodable with a grey rest, and damaged all the same.
  const testimg::Bytes detailed = testimg::DetailedJPEG(640, 480);
  const testimg::Bytes cut(detailed.begin(), detailed.begin() + static_cast<std::ptrdiff_t>(detailed.size() / 3));
  std::set<std::string> damaged = {"bad_1.jpg", "bad_2.jpg", "bad_3.jpg"};
  for (int i = 1; i <= 5; ++i)
    testimg::WriteFile(watched + fmt::format("/g_{}.jpg", i), testimg::Bytes(good.begin(), good.end()));
  testimg::WriteFile(watched + "/bad_1.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
  testimg::WriteFile(watched + "/bad_2.jpg", testimg::Bytes(truncated.begin(), truncated.end()));
  testimg::WriteFile(watched + "/bad_3.jpg", cut);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(8) && !monitor->IsBatchActive(); }, kLong))
      << tracker->GetSnapshot().completed << " of " << tracker->GetSnapshot().total;

  auto r = Get("/system-status");
  ASSERT_TRUE(r);
  auto st = js::json::parse(r->body, nullptr, false);
  ASSERT_TRUE(st.is_object()) << r->body;
  EXPECT_EQ(st["totalQueued"], 8);
  EXPECT_EQ(st["succeededCount"], 5) << r->body;
  EXPECT_EQ(st["errorCount"], 3);
  ASSERT_EQ(st["errorFiles"].size(), 3u) << r->body;
  for (const auto& f : st["errorFiles"]) {
    EXPECT_TRUE(damaged.contains(f["name"].get<std::string>())) << f.dump();
    EXPECT_EQ(f["status"], "error");
    EXPECT_EQ(f["reason"], "Not a readable photo (damaged, or not an image)") << f.dump();
    EXPECT_TRUE(f["detail"].get<std::string>().starts_with("image decode failed: ")) << f.dump();
  }
  // The decoder's text is in the log too.
  EXPECT_NE(logs->Text().find("worker failed to process image"), std::string::npos);
  // The failures stay on show past the finished batch's delayed reset; the good ones are in the gallery.
  ASSERT_TRUE(WaitUntil([&] { return ResetRunSince(armed); }, kLong)) << "the batch's reset never ran";
  EXPECT_EQ(tracker->GetSnapshot().succeeded, 5);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(images + fmt::format("/g_{}.jpg", i))) << i;
  for (const auto& name : damaged) EXPECT_FALSE(fs::exists(images + "/" + name)) << name;
  monitor->Stop();
}

// A browser upload keeps no copies of its photos: "Retry Failed" says so in
// plain words, and touches nothing.
TEST_F(ImportRoutesTest, RetryAfterAnUploadSaysToUploadAgain) {
  auto r = Upload({{"path", "", "."},
                   {"file", "ok.jpg", Photo()},
                   {"file", "broken.jpg", "broken"},
                   {"relative_path", "", "ok.jpg"},
                   {"relative_path", "", "broken.jpg"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(2); }, kLong));
  auto failed = tracker->GetSnapshot().errorFiles;
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].RelPath, "broken.jpg");
  EXPECT_EQ(failed[0].Reason, services::kUnreadablePhoto);

  r = Post("/imports/retry-failed", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto trigger = js::json::parse(r->headers.Get("HX-Trigger"), nullptr, false);
  ASSERT_TRUE(trigger.is_object()) << r->headers.Get("HX-Trigger");
  EXPECT_EQ(trigger["notify"]["message"],
            "A browser upload keeps no copy of its photos, so they cannot be tried again from here. "
            "Please upload the files listed again.");
  EXPECT_EQ(trigger["notify"]["success"], false);
  // The list to upload again stays as it was.
  auto s = tracker->GetSnapshot();
  EXPECT_EQ(s.total, 2);
  EXPECT_EQ(s.succeeded, 1);
  ASSERT_EQ(s.errorFiles.size(), 1u);
  EXPECT_EQ(s.errorFiles[0].RelPath, "broken.jpg");
  ExpectNoLeftovers();
}

// An upload's photos are recorded as it is admitted: a start that finds the
// record (the program was killed) lists those without a gallery copy; a stop's
// own list wins, and cleared results forget the record.
TEST_F(ImportRoutesTest, TheRecordOfAnUploadListsItsPhotosWithoutACopyAfterAKill) {
  const std::string record = intake::AdmittedUploadPath(paths);
  auto r = Upload({{"path", "", "."},
                   {"file", "ok.jpg", Photo()},
                   {"file", "broken.jpg", "broken"},
                   {"relative_path", "", "ok.jpg"},
                   {"relative_path", "", "broken.jpg"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(2); }, kLong));
  ASSERT_TRUE(fs::exists(record));
  const std::string kept = record + ".kept";
  fs::copy_file(record, kept);

  services::ImportTracker afterKill;
  intake::RestoreAdmittedUpload(afterKill, record, images);
  EXPECT_FALSE(fs::exists(record));
  auto s = afterKill.GetSnapshot();
  EXPECT_EQ(s.total, 1);
  EXPECT_EQ(s.completed, 1);
  ASSERT_EQ(s.errorFiles.size(), 1u);
  EXPECT_EQ(s.errorFiles[0].RelPath, "broken.jpg");
  EXPECT_EQ(s.errorFiles[0].Reason, services::kStoppedBeforeImport);
  EXPECT_EQ(afterKill.GetLastImportContext().eventID, eventID);

  // A stop's list was restored first: the record adds nothing.
  fs::copy_file(kept, record);
  services::ImportTracker afterStop;
  afterStop.StartNewJobWithFiles({{"x.jpg", "x.jpg", models::kFilePending}}, "", ".", eventID);
  afterStop.FailFile("x.jpg", services::kStoppedBeforeImport);
  intake::RestoreAdmittedUpload(afterStop, record, images);
  EXPECT_FALSE(fs::exists(record));
  ASSERT_EQ(afterStop.GetFiles().size(), 1u);
  EXPECT_EQ(afterStop.GetFiles()[0].RelPath, "x.jpg");

  // Cleared results, the job done: the record goes. The upload joins the
  // job whose failed photo is still listed, so neither drops out.
  r = Upload({{"path", "", "."}, {"file", "two.jpg", Photo()}, {"relative_path", "", "two.jpg"}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(3); }, kLong));
  ASSERT_TRUE(fs::exists(record));
  BRL_ASSERT_OK(Post("/imports/clear-results", ""));
  EXPECT_FALSE(fs::exists(record));
  fs::remove(kept);
  ExpectNoLeftovers();
}

TEST_F(ImportRoutesTest, AnExistingEmptyFileOrFolderIsADuplicate) {
  fs::create_directories(images + "/T/folder.jpg");
  testimg::WriteFile(images + "/T/empty.jpg", {});
  auto r = Upload({{"path", "", "T"},
                   {"file", "empty.jpg", Photo()},
                   {"file", "folder.jpg", Photo()},
                   {"file", "new.jpg", Photo()}});
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(3); }, kLong));
  EXPECT_EQ(FileStatus("empty.jpg"), "duplicate");
  EXPECT_EQ(FileStatus("folder.jpg"), "duplicate");
  EXPECT_EQ(FileStatus("new.jpg"), "completed");
  EXPECT_EQ(fs::file_size(images + "/T/empty.jpg"), 0u);
  ExpectNoLeftovers();
}

class NativeImportTest : public ImportRoutesTest {
 protected:
  void SetUp() override {
    ImportRoutesTest::SetUp();
    dialog = std::make_shared<app::ScriptedHost::Context>();
    deps.WindowCtx->Store(dialog);
    auto s = http::Server::Listen("127.0.0.1", 0, server::WindowEntry(handler, "window-secret"));
    BRL_ASSERT_OK(s);
    win = std::move(*s);
    win->Start();
    card = (base / "card").string();
  }
  void TearDown() override {
    if (win) win->Shutdown(std::chrono::seconds(2));
    ImportRoutesTest::TearDown();
  }
  Result<Resp> WindowPost(const std::string& target, const std::string& form) {
    return Fetch(win->Port(), "POST", target,
                 "Cookie: brl_window=window-secret; session=" + session +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                 form);
  }
  void Answer(std::string folder) {
    std::lock_guard lk(dialog->mu);
    dialog->folderAnswer = std::move(folder);
  }
  std::vector<std::string> Titles() {
    std::lock_guard lk(dialog->mu);
    return dialog->dialogTitles;
  }
  std::shared_ptr<app::ScriptedHost::Context> dialog;
  std::unique_ptr<http::Server> win;
  std::string card;
};

TEST_F(NativeImportTest, OnlyTheWindowOpensTheDialog) {
  // From the LAN (and a browser on this computer): no window context.
  auto r = Post("/imports/import-native", "path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("indow context is missing"), std::string::npos) << r->body;
  EXPECT_TRUE(Titles().empty());
  // The import page offers the browser upload to the LAN, the dialog to the window.
  r = Get("/imports/upload-form?path=.");
  BRL_ASSERT_OK(r);
  EXPECT_NE(r->body.find("webkitdirectory"), std::string::npos);
  EXPECT_EQ(r->body.find("/imports/import-native"), std::string::npos);
  r = Fetch(win->Port(), "GET", "/imports/upload-form?path=.",
            "Cookie: brl_window=window-secret; session=" + session + "\r\n");
  BRL_ASSERT_OK(r);
  EXPECT_NE(r->body.find("/imports/import-native"), std::string::npos);
  EXPECT_EQ(r->body.find("webkitdirectory"), std::string::npos);

  // Cancelled: 200 and no job.
  r = WindowPost("/imports/import-native", "path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Select Folder to Import"}));
  EXPECT_EQ(tracker->GetSnapshot().total, 0);
}

// A dialog that cannot open is a failure, told and logged; a cancel is not.
TEST_F(NativeImportTest, AFailedDialogIsToldApartFromACancel) {
  {
    std::lock_guard lk(dialog->mu);
    dialog->folderAnswer = card;  // never reached: the dialog fails first
    dialog->folderFailure = "another folder dialog is already open";
  }
  auto r = WindowPost("/imports/import-native", "path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "Failed to open folder dialog\n");
  auto trigger = js::json::parse(r->headers.Get("HX-Trigger"), nullptr, false);
  ASSERT_TRUE(trigger.is_object()) << r->headers.Get("HX-Trigger");
  EXPECT_EQ(trigger["notify"]["success"], false);
  EXPECT_EQ(trigger["notify"]["message"],
            "The folder dialog could not be opened: another folder dialog is already open.");
  const std::string text = logs->Text();
  const auto at = text.find("native import folder dialog failed");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("another folder dialog is already open", at), std::string::npos) << text;
  EXPECT_EQ(tracker->GetSnapshot().total, 0);

  // The same route, cancelled: 200, nothing logged as failed, no job.
  {
    std::lock_guard lk(dialog->mu);
    dialog->folderAnswer.clear();
    dialog->folderFailure.clear();
  }
  const size_t linesBefore = logs->Lines().size();
  r = WindowPost("/imports/import-native", "path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("HX-Trigger"), "");
  const auto lines = logs->Lines();
  for (size_t i = linesBefore; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].find("folder dialog failed"), std::string::npos) << lines[i];
  EXPECT_EQ(Titles().size(), 2u);
  EXPECT_EQ(tracker->GetSnapshot().total, 0);
}

TEST_F(NativeImportTest, AChosenFolderIsImportedAndItsFailuresRetried) {
  fs::create_directories(card + "/Day1/.thumbs");
  fs::create_directories(card + "/.trash");
  testimg::WriteFile(card + "/a.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/b.jpg", {'b', 'a', 'd'});
  testimg::WriteFile(card + "/Day1/c.JPG", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/Day1/d.png", {'b', 'a', 'd'});
  testimg::WriteFile(card + "/Day1/.thumbs/t.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/.trash/e.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/.f.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/notes.txt", {'n'});
  fs::create_symlink(outside + "/keep.jpg", card + "/link.jpg");
  fs::create_directories(images + "/Into");
  Answer(card);
  auto r = WindowPost("/imports/import-native", "path=Into");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(4); }, kLong));
  auto files = tracker->GetFiles();
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.RelPath + "=" + f.Status);
  EXPECT_EQ(order,
            (std::vector<std::string>{"Day1/c.JPG=completed", "Day1/d.png=error", "a.jpg=completed", "b.jpg=error"}));
  EXPECT_EQ(tracker->GetLastImportContext().sourceDir, card);
  EXPECT_EQ(tracker->GetLastImportContext().targetDir, "Into");
  EXPECT_EQ(tracker->GetLastImportContext().eventID, eventID);

  // Fix the two failures; remove one good copy, which a retry must not bring back.
  testimg::WriteFile(card + "/b.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/Day1/d.png", testimg::PNG(64, 48, testimg::Solid(1, 2, 3), false));
  fs::remove(images + "/Into/a.jpg");
  r = Post("/imports/retry-failed", "");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("HX-Trigger"), "") << "a folder's retry runs: nothing to tell";
  ASSERT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().succeeded == 4; }, kLong));
  EXPECT_EQ(tracker->GetSnapshot().errors, 0);
  EXPECT_EQ(tracker->GetSnapshot().total, 4);
  EXPECT_TRUE(fs::exists(images + "/Into/b.jpg"));
  EXPECT_TRUE(fs::exists(images + "/Into/Day1/d.png"));
  EXPECT_FALSE(fs::exists(images + "/Into/a.jpg"));
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts()["Day1"] == 2 && SessionCounts()["Unassigned"] == 2; }, kLong));

  // After an upload (no source folder) a retry does nothing.
  r = Upload({{"path", "", "."}, {"file", "u.jpg", "broken"}});
  BRL_ASSERT_OK(r);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(1); }, kLong));
  EXPECT_EQ(FileStatus("u.jpg"), "error");
  testimg::WriteFile(card + "/u.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  r = Post("/imports/retry-failed", "");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->headers.Get("HX-Trigger").find("Please upload the files listed again."), std::string::npos)
      << r->headers.Get("HX-Trigger");
  // A wrongly started retry would have ended its thread, its photos queued.
  ASSERT_TRUE(WaitUntil([] { return intake::RunningImportThreadsForTesting() == 0; }, kLong))
      << intake::RunningImportThreadsForTesting();
  EXPECT_EQ(FileStatus("u.jpg"), "error");
  EXPECT_FALSE(fs::exists(images + "/u.jpg"));

  // Clearing: a finished job goes, the page's own answer.
  r = Post("/imports/clear-results", "");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(tracker->GetSnapshot().total, 0);
}

// A photo cut short (a card pulled early) is a failure with the plain
// reason and the decoder's words, in a folder import and in an upload alike;
// it gets no gallery copy, and the whole photos beside it are imported.
TEST_F(NativeImportTest, ADamagedPhotoInAFolderImportFailsWithThePlainReasonAndNoCopy) {
  const testimg::Bytes whole = testimg::DetailedJPEG(640, 480);
  const testimg::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
  fs::create_directories(card);
  testimg::WriteFile(card + "/a.jpg", testimg::Bytes(Photo().begin(), Photo().end()));
  testimg::WriteFile(card + "/cut.jpg", cut);
  testimg::WriteFile(card + "/z.jpg", whole);
  Answer(card);
  auto r = WindowPost("/imports/import-native", "path=.");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(3); }, kLong));
  auto expectDamaged = [&](const std::string& name) {
    bool seen = false;
    for (const auto& f : tracker->GetFiles()) {
      if (f.RelPath != name) continue;
      seen = true;
      EXPECT_EQ(f.Status, "error");
      EXPECT_EQ(f.Reason, "Not a readable photo (damaged, or not an image)");
      EXPECT_TRUE(f.Detail.starts_with("image decode failed: ")) << f.Detail;
      EXPECT_NE(f.Detail.find("Premature end of JPEG file"), std::string::npos) << f.Detail;
    }
    EXPECT_TRUE(seen) << name;
  };
  expectDamaged("cut.jpg");
  EXPECT_EQ(FileStatus("a.jpg"), "completed");
  EXPECT_EQ(FileStatus("z.jpg"), "completed");
  EXPECT_EQ(tracker->GetSnapshot().succeeded, 2);
  EXPECT_EQ(tracker->GetSnapshot().errors, 1);
  EXPECT_FALSE(fs::exists(images + "/cut.jpg"));
  EXPECT_TRUE(fs::exists(images + "/a.jpg"));
  EXPECT_TRUE(fs::exists(images + "/z.jpg"));
  // The status the tray reads says the same.
  auto st = Get("/system-status");
  BRL_ASSERT_OK(st);
  auto js = js::json::parse(st->body, nullptr, false);
  ASSERT_TRUE(js.is_object()) << st->body;
  ASSERT_EQ(js["errorFiles"].size(), 1u) << st->body;
  EXPECT_EQ(js["errorFiles"][0]["reason"], "Not a readable photo (damaged, or not an image)");
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts()["Unassigned"] == 2; }, kLong));

  // The same file uploaded from a browser.
  BRL_ASSERT_OK(Post("/imports/clear-results", ""));
  r = Upload({{"path", "", "Up"}, {"file", "cut.jpg", Str(cut)}, {"file", "ok.jpg", Photo()}});
  BRL_ASSERT_OK(r);
  ASSERT_TRUE(WaitUntil([&] { return JobDone(2); }, kLong));
  expectDamaged("cut.jpg");
  EXPECT_EQ(FileStatus("ok.jpg"), "completed");
  EXPECT_FALSE(fs::exists(images + "/Up/cut.jpg"));
  EXPECT_TRUE(fs::exists(images + "/Up/ok.jpg"));
  ExpectNoLeftovers();
}

// A copy being written (or left by a crash) under its temporary name is
// never listed, searched, counted nor served; at start the program's own
// temporary files go, and nothing else does: a user's file that looks like
// an earlier release's temporary name stays, and that form goes only once,
// only from the folders the program made.
TEST_F(ImportRoutesTest, OwnTemporaryFilesAreNeverShownAndGoAtStart) {
  const testimg::Bytes photo(Photo().begin(), Photo().end());
  fs::create_directories(images + "/Day1");
  fs::create_directories(images + "/OnlyTemp");
  testimg::WriteFile(images + "/Day1/a.jpg", photo);
  testimg::WriteFile(files::GalleryTempPath(images + "/Day1/a.jpg"), photo);
  testimg::WriteFile(files::GalleryTempPath(images + "/Day1/b.JPEG"), photo);
  testimg::WriteFile(files::GalleryTempPath(images + "/OnlyTemp/c.jpg"), photo);
  testimg::WriteFile(images + "/Day1/old.jpg.tmp", photo);  // an earlier release's copy
  testimg::WriteFile(images + "/notes.tmp", {'n'});
  const std::string marker = ".brindlow-temp";

  auto lib = Get("/imports/?path=Day1");
  BRL_ASSERT_OK(lib);
  EXPECT_NE(lib->body.find("a.jpg"), std::string::npos);
  EXPECT_EQ(lib->body.find(marker), std::string::npos);
  for (const std::string dir : {"/imports/view/Day1/", "/additional_static/Day1/", "/imports/view/OnlyTemp/"}) {
    auto r = Get(dir);
    BRL_ASSERT_OK(r) << dir;
    EXPECT_EQ(r->status, 200) << dir;
    EXPECT_EQ(r->body.find(marker), std::string::npos) << dir << ": " << r->body;
  }
  EXPECT_NE(Get("/imports/view/Day1/")->body.find("a.jpg"), std::string::npos);
  for (const std::string& file :
       std::vector<std::string>{"/imports/view/Day1/a.jpg" + marker, "/additional_static/Day1/b.JPEG" + marker}) {
    auto r = Get(file);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 404) << file;
  }
  repo::GalleryRepo gallery;
  auto day = gallery.ScanDirectory(images, "Day1");
  BRL_ASSERT_OK(day);
  ASSERT_EQ((*day)->Items.size(), 1u);
  EXPECT_EQ((*day)->Items[0].Name, "a.jpg");
  auto top = gallery.ScanDirectory(images, ".");
  BRL_ASSERT_OK(top);
  for (const auto& f : (*top)->Items) {
    EXPECT_FALSE(f.Name.ends_with(marker)) << f.Name;
    if (f.Name == "OnlyTemp") {
      EXPECT_EQ(f.ThumbnailPath, "");
    }
  }
  EXPECT_TRUE(gallery.Search(images, "onlytemp").Folders.empty());
  EXPECT_EQ(gallery.Search(images, "day1").Folders.size(), 1u);

  // The orders location holds the folder of a stored order ("Ann 12") and the
  // user's own files and folders.
  const std::string orders = (base / "orders").string();
  fs::create_directories(orders + "/Ann 12/sub");
  fs::create_directories(orders + "/Mine");
  fs::create_directories(outside + "/linked");
  testimg::WriteFile(orders + "/Ann 12/IMG_1.jpg", photo);
  testimg::WriteFile(orders + "/Ann 12/" + files::CopyTempName("IMG_1.jpg", 4242, 0), photo);
  testimg::WriteFile(orders + "/Ann 12/sub/" + files::CopyTempName("IMG_2.jpg", 17, 3), photo);
  testimg::WriteFile(orders + "/Mine/" + files::CopyTempName("IMG_4.jpg", 17, 4), photo);
  testimg::WriteFile(orders + "/Ann 12/.IMG_5.jpg.4242-1.tmp", photo);  // an earlier release's, in the order's folder
  testimg::WriteFile(orders + "/Ann 12/keep.tmp", {'k'});
  testimg::WriteFile(orders + "/.notes.1-2.tmp", {'u'});  // the user's, looking like the earlier form
  testimg::WriteFile(orders + "/Mine/.notes.1-2.tmp", {'u'});
  testimg::WriteFile(outside + "/linked/" + files::CopyTempName("IMG_3.jpg", 1, 2), photo);
  fs::create_directory_symlink(outside + "/linked", orders + "/link");
  auto ev = repo::EventRepo(database).GetActive();
  ASSERT_TRUE(ev && *ev);
  models::Event e = **ev;
  e.OrdersLocation = orders;
  e.OrderFolders = true;
  BRL_ASSERT_OK(repo::EventRepo(database).Update(e));
  repo::OrderRepo ordersRepo(database);
  BRL_ASSERT_OK(ordersRepo.GetOrCreateCartOrder("12", "Ann", e.ID));
  auto sent = ordersRepo.SubmitCart("12");
  BRL_ASSERT_OK(sent);
  ASSERT_TRUE(*sent);
  const std::string state = (base / "state").string();
  fs::create_directories(state);

  auto n = intake::RemoveLeftoverTempFiles(images, database, state);
  EXPECT_EQ(n.images, 4);
  EXPECT_EQ(n.orders, 4);
  EXPECT_TRUE(fs::exists(images + "/Day1/a.jpg"));
  EXPECT_TRUE(fs::exists(images + "/notes.tmp"));
  EXPECT_FALSE(fs::exists(files::GalleryTempPath(images + "/Day1/a.jpg")));
  EXPECT_FALSE(fs::exists(files::GalleryTempPath(images + "/OnlyTemp/c.jpg")));
  EXPECT_FALSE(fs::exists(images + "/Day1/old.jpg.tmp"));
  EXPECT_TRUE(fs::exists(orders + "/Ann 12/IMG_1.jpg"));
  EXPECT_TRUE(fs::exists(orders + "/Ann 12/keep.tmp"));
  EXPECT_FALSE(fs::exists(orders + "/Ann 12/" + files::CopyTempName("IMG_1.jpg", 4242, 0)));
  EXPECT_FALSE(fs::exists(orders + "/Ann 12/sub/" + files::CopyTempName("IMG_2.jpg", 17, 3)));
  EXPECT_FALSE(fs::exists(orders + "/Mine/" + files::CopyTempName("IMG_4.jpg", 17, 4)));
  EXPECT_FALSE(fs::exists(orders + "/Ann 12/.IMG_5.jpg.4242-1.tmp"));
  EXPECT_TRUE(fs::exists(orders + "/.notes.1-2.tmp"));
  EXPECT_TRUE(fs::exists(orders + "/Mine/.notes.1-2.tmp"));
  EXPECT_TRUE(fs::exists(outside + "/linked/" + files::CopyTempName("IMG_3.jpg", 1, 2)));  // links are not followed
  // Nothing left: nothing to remove.
  n = intake::RemoveLeftoverTempFiles(images, database, state);
  EXPECT_EQ(n.images + n.orders, 0);
  // The earlier forms went once: on later starts a file of that form stays, even in the order's folder.
  // A run that copies into the order's folder records it before its temporary file exists; a kill leaves that file.
  testimg::WriteFile(orders + "/Ann 12/.IMG_6.jpg.4242-2.tmp", photo);
  testimg::WriteFile(images + "/Day1/later.jpg.tmp", photo);
  files::RecordTempPlacesIn(state + "/" + std::string(files::kTempPlacesFile));
  files::NoteTempPlace(orders + "/Ann 12");
  files::RecordTempPlacesIn("");
  testimg::WriteFile(orders + "/Ann 12/" + files::CopyTempName("IMG_6.jpg", 4242, 3), photo);
  n = intake::RemoveLeftoverTempFiles(images, database, state);
  EXPECT_EQ(n.images, 0);
  EXPECT_EQ(n.orders, 1);
  EXPECT_TRUE(fs::exists(orders + "/Ann 12/.IMG_6.jpg.4242-2.tmp"));
  EXPECT_TRUE(fs::exists(images + "/Day1/later.jpg.tmp"));
  EXPECT_TRUE(fs::exists(orders + "/.notes.1-2.tmp"));
}

// A tmpfs of a few MB as the imported-images folder.
class FullDiskTest : public ImportRoutesTest {
 protected:
  void SetUp() override {
    ImportRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    if (::mount("brl-full", images.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a 4 MB tmpfs on the imported-images folder (needs root with CAP_SYS_ADMIN): "
                   << std::strerror(errno);
    }
    mounted = true;
    card = (base / "card").string();
    fs::create_directories(card);
  }
  void TearDown() override {
    if (monitor) monitor->Stop();
    // Queued photos may still be writing: let them end before the folder goes.
    if (mounted) {
      (void)WaitUntil([&] { return !services::ImagePool() || services::ImagePool()->QueueLengthForTesting() == 0; },
                      kLong);
      // The photos being written end (nothing is left queued to drop).
      if (auto* pool = services::ImagePool()) pool->DrainEvent(eventID);
      ::umount2(images.c_str(), MNT_DETACH);
    }
    ImportRoutesTest::TearDown();
  }
  // Fills the folder until at most keep bytes are left.
  void Fill(size_t keep) {
    std::ofstream f(images + "/filler", std::ios::binary);
    std::string block(64 * 1024, 'f');
    for (;;) {
      std::error_code ec;
      auto space = fs::space(images, ec);
      if (ec || space.available <= keep) break;
      size_t n = std::min<size_t>(block.size(), space.available - keep);
      f.write(block.data(), static_cast<std::streamsize>(n));
      f.flush();
      if (!f) break;
    }
  }
  bool mounted = false;
  std::string card;
};

// The watched-folder import onto a full disk: every photo without its copy is
// among the failed files with the reason, the batch never ends as all done,
// and the import page's retry makes them once space is freed.
TEST_F(FullDiskTest, EveryFailedPhotoIsListedWithItsReasonAndRetryMakesThem) {
  // Photos with some detail, so a few fill what is left.
  const testimg::Bytes photo = testimg::JPEG(640, 480, [](int x, int y, uint8_t p[4]) {
    p[0] = static_cast<uint8_t>(x * 7 + y), p[1] = static_cast<uint8_t>(y * 5 ^ x), p[2] = static_cast<uint8_t>(x ^ y);
    p[3] = 255;
  });
  Fill(96 * 1024);
  const size_t armed = ResetsArmed();
  BRL_ASSERT_OK(monitor->Start(card, images, eventID, std::make_shared<repo::ImportEventRepo>(database)));
  constexpr int kPhotos = 30;
  fs::create_directories(card + "/Day1");
  for (int i = 0; i < kPhotos; ++i) testimg::WriteFile(card + "/Day1/IMG_" + std::to_string(i) + ".jpg", photo);

  auto missing = [&] {
    std::set<std::string> out;
    for (int i = 0; i < kPhotos; ++i) {
      std::string rel = "Day1/IMG_" + std::to_string(i) + ".jpg";
      std::error_code ec;
      if (fs::file_size(images + "/" + rel, ec) == 0 || ec) out.insert(rel);
    }
    return out;
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto s = tracker->GetSnapshot();
        return s.total == kPhotos && s.completed == kPhotos && !monitor->IsBatchActive();
      },
      60s))
      << tracker->GetSnapshot().completed;
  // Past the finished batch's delayed reset: it stays.
  ASSERT_TRUE(WaitUntil([&] { return ResetRunSince(armed); }, kLong)) << "the batch's reset never ran";
  auto s = tracker->GetSnapshot();
  const auto lost = missing();
  ASSERT_FALSE(lost.empty()) << "the disk did not fill";
  EXPECT_EQ(s.total, kPhotos);
  EXPECT_EQ(s.errors, static_cast<int64_t>(lost.size()));
  std::set<std::string> listed;
  for (const auto& f : s.errorFiles) {
    listed.insert(f.RelPath);
    EXPECT_NE(f.Reason.find("No space left on device"), std::string::npos) << f.RelPath << ": " << f.Reason;
  }
  EXPECT_EQ(listed, lost);
  // The status the pages read says so.
  auto st = Get("/system-status");
  BRL_ASSERT_OK(st);
  EXPECT_NE(st->body.find("\"errorCount\":" + std::to_string(lost.size())), std::string::npos) << st->body;
  EXPECT_NE(st->body.find("No space left on device"), std::string::npos);
  for (const auto& n : Names(images)) EXPECT_FALSE(files::IsOwnTempName(n)) << n;

  fs::remove(images + "/filler");
  auto r = Post("/imports/retry-failed", "");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return missing().empty(); }, 60s)) << missing().size();
  EXPECT_TRUE(WaitUntil([&] { return tracker->GetSnapshot().errors == 0; }, kLong));
  for (const auto& n : Names(images)) EXPECT_FALSE(files::IsOwnTempName(n)) << n;
  ASSERT_TRUE(WaitUntil([&] { return SessionCounts()["Day1"] == kPhotos; }, kLong)) << SessionCounts()["Day1"];
}

}  // namespace
}  // namespace brl::testing
