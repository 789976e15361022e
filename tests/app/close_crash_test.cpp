// The real program closing an event while it is killed, stopped, importing
// or taking carts: whatever happens, the event is closed whole or open whole
// after the restart, and the tablets of the next event never see its photos.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/uri_escape.h"
#include "config/paths.h"
#include "db/database.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "imaging/make_images.h"
#include "repo/event_repo.h"
#include "repo/photographer_repo.h"
#include "support/active_event.h"
#include "support/child_process.h"
#include "support/fetch_from.h"
#include "support/free_port.h"
#include "support/program_folder.h"
#include "support/program_test.h"
#include "support/session_counts.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using brl::testing::ReadWhole;
using namespace std::chrono_literals;
using brl::http::testing::Fetch;
using brl::http::testing::Resp;

// Carts take photo c of session c, so kCarts must stay no larger than kSessions and kPerSession,
// or FillCarts asks for photos SeedGallery never wrote.
constexpr int kSessions = 8;
constexpr int kPerSession = 130;  // 1,040 gallery copies
constexpr int kCarts = 3;

// The "Closing" prefix is what ExpectNextEventsTabletSeesNone looks for in the gallery page, so
// the next event's own name must not contain it.
std::string SessionName(int s) { return "Closing" + std::to_string(s); }
// Index 7 gives IMG_0007.jpg. The leading IMG is the photographer prefix stored in SetUp, and the
// tablet check searches for "IMG_0", which matches the indexes below 1000.
std::string PhotoName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "IMG_%04d.jpg", i);
  return buf;
}

// Ends in its own CRLF so that more header lines can be appended after it, as AddToCart does with
// the cookie.
const char* const kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

// The environment that makes a start crash at step; none for "".
std::vector<std::string> CrashAt(const std::string& step) {
  if (step.empty()) return {};
  return {"BRINDLOW_CRASH_AT=" + step};
}

class CloseTest : public brl::testing::ProgramTest {
 protected:
  CloseTest() : ProgramTest("closecrash", /*orderFolders=*/false) {}
  // A fatal failure inside the base SetUp returns only from that function, so it is checked here
  // before the database is touched. The one prefix row stored is the 1 that ExpectOpenWhole
  // expects back.
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    auto d = brl::db::Init(paths, {});
    BRL_ASSERT_OK(d);
    BRL_ASSERT_OK(brl::repo::PhotographerPrefixRepo(*d).Upsert(eventID, "IMG", "Ann"));
    (*d)->Close();
  }

  // The gallery of a closing event, as its imports left it, with its counts.
  void SeedGallery() {
    // Encoded once and written under every name. The copies go straight into the gallery without
    // an import, so the import counts have to be recorded by hand below.
    const auto photo = brl::testimg::JPEG(48, 32, brl::testimg::Solid(90, 120, 150));
    for (int s = 0; s < kSessions; ++s) {
      fs::create_directories(Gallery() / SessionName(s));
      for (int i = 0; i < kPerSession; ++i)
        brl::testimg::WriteFile((Gallery() / SessionName(s) / PhotoName(i)).string(), photo);
    }
    auto d = brl::db::Init(paths, {});
    BRL_ASSERT_OK(d);
    brl::repo::ImportEventRepo imports(*d);
    // One count per session, which gives the kSessions rows in import_events that ExpectOpenWhole
    // compares with.
    for (int s = 0; s < kSessions; ++s)
      BRL_ASSERT_OK(imports.RecordImagesCount(eventID, SessionName(s), kPerSession, brl::timefmt::Time::Now()));
    (*d)->Close();
  }

  brl::Result<Resp> Post(const std::string& session, const std::string& target, const std::string& body = "") {
    return Fetch(static_cast<uint16_t>(port), "POST", target, "Cookie: session=" + session + "\r\n" + kForm, body);
  }
  brl::Result<Resp> Get(const std::string& session, const std::string& target) {
    return Fetch(static_cast<uint16_t>(port), "GET", target, "Cookie: session=" + session + "\r\n");
  }
  brl::Result<Resp> CloseEvent(const std::string& session) {
    return Post(session, "/events/close/" + std::to_string(eventID));
  }
  // The close, its answer waited for as long as the event is being closed:
  // until the answer begins or the event's row says it is closed.
  brl::Result<Resp> CloseEventAndWait(const std::string& session) {
    brl::http::testing::Client c(static_cast<uint16_t>(port));
    if (!c.ok()) return brl::Fail(c.error());
    // Written by hand because the answer is polled for below instead of being read in one call.
    // Content-Length must match the three bytes of the body, x=1.
    const std::string req = "POST /events/close/" + std::to_string(eventID) +
                            " HTTP/1.1\r\nHost: t\r\nCookie: session=" + session + "\r\n" + kForm +
                            "Content-Length: 3\r\n\r\nx=1";
    if (!c.Send(req)) return brl::Fail(c.error());
    bool closed = false;
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
    // timeout the failure is recorded and the read below still runs.
    EXPECT_TRUE(brl::testing::WaitUntil(
        [&] {
          if (c.Fill(std::chrono::milliseconds(50)) || !c.buffer().empty()) return true;
          // Asks the database directly on each round that brings no bytes, so a close that has
          // committed but is slow to answer also ends the wait.
          closed = Read().active == 0;
          return closed;
        },
        180s))
        << "neither an answer nor the event closed";
    return c.Read(false);
  }
  void CreateNextEvent(const std::string& session) {
    // The next event is given the same card folder that WritePhotos fills, so the closed event's
    // photos lie in the new event's own source. Both paths are escaped because they go into a form
    // body.
    auto r = Post(session, "/events/create",
                  "event_name=Next&event_location=Hall&images_location=" + brl::uri::QueryValueEscape(card.string()) +
                      "&orders_location=" + brl::uri::QueryValueEscape(orders.string()));
    BRL_ASSERT_OK(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // A photo put into a cart by a tablet of its own; its cart's cookie.
  brl::Result<Resp> AddToCart(const std::string& from, const std::string& cookie, const std::string& rel,
                              const std::string& name) {
    // An empty cookie stands for a tablet's first request, and from is the address it comes from.
    // The order name goes into the body unescaped, so callers must keep to plain letters and
    // digits such as Tab3.
    std::string headers = kForm;
    if (!cookie.empty()) headers += "Cookie: session=" + cookie + "\r\n";
    return brl::testing::FetchFrom(
        from, static_cast<uint16_t>(port), "POST", "/cart/add", headers,
        "path=" + brl::uri::QueryValueEscape(rel) + "&name=" + name + "&class=6x4&order_name=" + name);
  }
  // For "session=abc; Path=/" the semicolon is at 11, so 11 - 8 = 3 characters are taken from
  // position 8: "abc". Without a semicolon the count becomes huge and substr stops at the end of
  // the string. Returns "" when no session cookie was set.
  static std::string CookieOf(const Resp& r) {
    for (const auto& v : r.headers.Values("Set-Cookie"))
      if (v.starts_with("session=")) return v.substr(8, v.find(';') - 8);
    return "";
  }
  void FillCarts() {
    for (int c = 0; c < kCarts; ++c) {
      auto r = AddToCart("127.0.0." + std::to_string(20 + c), "", SessionName(c) + "/" + PhotoName(c),
                         "Tab" + std::to_string(c));
      BRL_ASSERT_OK(r);
      ASSERT_EQ(r->status, 200) << r->body;
    }
  }

  fs::path Gallery() const { return fs::path(paths.OneClickUpload); }
  // Everything beside the gallery that a close set aside.
  std::vector<std::string> AsideFolders() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Gallery().parent_path()))
      if (e.path().filename().string().find("closed-event") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  // Counts regular files at any depth, whatever their extension. With the error code a missing
  // gallery gives the end iterator at once, so the result is 0 and not an exception.
  size_t GalleryPhotos() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Gallery(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  }
  // Counts the top level only, folders included, so an empty session folder left behind shows here
  // although GalleryPhotos would report 0.
  size_t GalleryEntries() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(Gallery(), ec); it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }

  // The -1 defaults are values no real row or count has, so a query that failed or found nothing
  // cannot pass for a closed event (0) or an empty table.
  struct Row {
    int64_t active = -1;
    std::string analytics;
    int64_t orders = -1, imports = -1, prefixes = -1;
  };
  // Reads through a connection of its own, so it can be used while the program is running. The
  // counts cover whole tables and are not limited to eventID, so rows that reached the next event
  // are seen too. COALESCE turns a NULL snapshot into "", which is what an open event is compared
  // with.
  Row Read() const {
    Row row;
    auto d = brl::db::Database::Open(paths.DBPath);
    // The table name is joined into the text because SQL parameters can stand only for values.
    // Callers pass fixed names.
    auto count = [&](const std::string& table) {
      int64_t n = -1;
      (void)d->QueryRow("SELECT COUNT(*) FROM " + table, {}, [&](const brl::db::Row& r) {
        n = r.Int(0);
        return brl::Ok();
      });
      return n;
    };
    (void)d->QueryRow("SELECT is_active, COALESCE(analytics_data, '') FROM events WHERE id = ?", {eventID},
                      [&](const brl::db::Row& r) {
                        row.active = r.Int(0);
                        row.analytics = r.Text(1);
                        return brl::Ok();
                      });
    row.orders = count("order_data");
    row.imports = count("import_events");
    row.prefixes = count("photographer_prefixes");
    d->Close();
    return row;
  }
  // Closed whole: the row closed with its snapshot, the working tables and
  // the gallery empty, nothing left aside once the removal is done.
  void ExpectClosedWhole() {
    // The row, the tables and the gallery must be right at once; only the folders set aside get up
    // to 60 s to go, since their removal runs on after the close. The program must therefore still
    // be running when this is called.
    Row row = Read();
    EXPECT_EQ(row.active, 0);
    EXPECT_NE(row.analytics.find("\"total_sales\""), std::string::npos) << row.analytics;
    EXPECT_EQ(row.orders, 0);
    EXPECT_EQ(row.imports, 0);
    EXPECT_EQ(row.prefixes, 0);
    EXPECT_EQ(GalleryEntries(), 0u);
    EXPECT_TRUE(brl::testing::WaitUntil([&] { return AsideFolders().empty(); }, 60s))
        << ::testing::PrintToString(AsideFolders());
  }
  // Open whole: the row active without a snapshot, its carts, counts,
  // prefixes and every gallery copy where they were.
  void ExpectOpenWhole() {
    // Holds only for a test that ran SeedGallery and FillCarts first: 3 carts, 8 import rows, 1
    // prefix and 8 * 130 = 1,040 files.
    Row row = Read();
    EXPECT_EQ(row.active, 1);
    EXPECT_EQ(row.analytics, "");
    EXPECT_EQ(row.orders, kCarts);
    EXPECT_EQ(row.imports, kSessions);
    EXPECT_EQ(row.prefixes, 1);
    EXPECT_EQ(GalleryPhotos(), static_cast<size_t>(kSessions * kPerSession));
    EXPECT_TRUE(AsideFolders().empty()) << ::testing::PrintToString(AsideFolders());
  }
  // A tablet of the next event: none of the closed event's sessions.
  void ExpectNextEventsTabletSeesNone() {
    // Address .40 lies outside those used for carts (.20 to .22, and .50 to .59), and no cookie is
    // sent, so nothing from the closed event comes along with this tablet.
    auto page = brl::testing::FetchFrom("127.0.0.40", static_cast<uint16_t>(port), "GET", "/gallery");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body.find("Closing"), std::string::npos);
    auto found = brl::testing::FetchFrom("127.0.0.40", static_cast<uint16_t>(port), "GET", "/gallery/search?q=Closing");
    ASSERT_TRUE(found);
    // Checked for photo names and not for "Closing", since a results page could repeat the words
    // searched for.
    EXPECT_EQ(found->body.find("IMG_0"), std::string::npos);
    EXPECT_EQ(GalleryPhotos(), 0u);
  }
};

struct CrashCase {
  const char* name;
  const char* crashAt;  // "" = a normal stop (SIGTERM) 100 ms into the close
  // Open and Closed fix the outcome. Either leaves it to timing, and the test then asks only that
  // the outcome found is whole.
  enum { Open, Closed, Either } after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// CloseTest already brings in ::testing::Test, so WithParamInterface adds only the parameter.
class CloseCrashTest : public CloseTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CloseCrashTest, TheEventIsClosedWholeOrOpenWholeAndTheNextEventSeesNoneOfIt) {
  const CrashCase c = GetParam();
  SeedGallery();
  if (HasFatalFailure()) return;
  std::string session = StartSignedIn(CrashAt(c.crashAt));
  ASSERT_FALSE(session.empty());
  FillCarts();
  if (HasFatalFailure()) return;

  // Sent from a thread because the program is meant to end while the request is open. The answer
  // is dropped, as there may be none.
  std::thread closing([&] { (void)CloseEvent(session); });
  if (std::string(c.crashAt).empty()) {
    // The case itself: a stop at a moment the close does not choose.
    std::this_thread::sleep_for(100ms);
    Stop(SIGTERM);
  } else {
    ASSERT_TRUE(Ended(120s)) << "the program did not stop at " << c.crashAt;
  }
  closing.join();

  // No crash step is passed this time, so this start and the second close below run through.
  session = StartSignedIn();
  ASSERT_FALSE(session.empty());
  // The event's row decides which whole state is demanded. After close-before-commit, for example,
  // it must still read 1, and then the carts, counts, prefix and all 1,040 copies must be there as
  // well.
  const bool closed = Read().active == 0;
  if (c.after == CrashCase::Open) {
    EXPECT_FALSE(closed);
  }
  if (c.after == CrashCase::Closed) {
    EXPECT_TRUE(closed);
  }
  if (closed) {
    ExpectClosedWhole();
  } else {
    ExpectOpenWhole();
    // The operator closes it again.
    auto r = CloseEvent(session);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200) << r->body;
    ExpectClosedWhole();
  }
  CreateNextEvent(session);
  ExpectNextEventsTabletSeesNone();
}

// The commit is the dividing line: a kill before it must leave the event open, a kill after it
// closed. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Moments, CloseCrashTest,
                         ::testing::Values(CrashCase{"KilledBeforeTheCommit", "close-before-commit", CrashCase::Open},
                                           CrashCase{"KilledRightAfterTheCommit", "close-after-commit",
                                                     CrashCase::Closed},
                                           CrashCase{"KilledDuringTheDeletion", "close-deleting", CrashCase::Closed},
                                           CrashCase{"StoppedHundredMsIn", "", CrashCase::Either}),
                         [](const auto& info) { return std::string(info.param.name); });

// Photos with some detail, so that making them takes a moment.
brl::testimg::Bytes DetailedPhoto() {
  // The casts wrap at 256, which keeps neighbouring pixels different. At x = 100, y = 50 the first
  // channel is 350 - 256 = 94, the second 250 ^ 100 = 158 and the third 100 ^ 50 = 86. The fourth
  // is a constant 255.
  return brl::testimg::JPEG(480, 360, [](int x, int y, uint8_t p[4]) {
    p[0] = static_cast<uint8_t>(x * 3 + y), p[1] = static_cast<uint8_t>((y * 5) ^ x),
    p[2] = static_cast<uint8_t>(x ^ y);
    p[3] = 255;
  });
}

class CloseImportTest : public CloseTest {
 protected:
  // The range is half open: 0 to 300 writes IMG_0000.jpg to IMG_0299.jpg.
  void WritePhotos(const std::string& sessionName, int from, int to) {
    fs::create_directories(card / sessionName);
    for (int i = from; i < to; ++i) brl::testimg::WriteFile((card / sessionName / PhotoName(i)).string(), photo);
  }
  // Gallery copies with content, per session.
  std::map<std::string, int64_t> Copies() const {
    // Empty files are skipped, so a copy that has been created but not yet filled does not count.
    // A session without copies is absent from the map and not present with 0.
    std::map<std::string, int64_t> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Gallery(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".jpg" || it->file_size() == 0) continue;
      ++out[it->path().parent_path().filename().string()];
    }
    return out;
  }
  int64_t AllCopies() const {
    int64_t n = 0;
    for (const auto& [s, c] : Copies()) n += c;
    return n;
  }
  std::map<std::string, int64_t> Counted(int64_t event) const {
    auto d = brl::db::Database::Open(paths.DBPath);
    auto out = brl::testing::SessionCounts(d, event);
    d->Close();
    return out;
  }

  // Made once for each test, before its body runs, so writing hundreds of photos costs only the
  // file writes.
  brl::testimg::Bytes photo = DetailedPhoto();
};

TEST_F(CloseImportTest, AClosedEventsImportEndsAndItsFailuresAreNotRetriedInTheNextEvent) {
  std::string session = StartMonitoring();
  ASSERT_FALSE(session.empty());
  WritePhotos(SessionName(0), 0, 300);
  // Five copies out of 300 show that the import is under way, and the close is sent straight
  // after, aimed at its middle.
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return AllCopies() >= 5; }, 60s));

  auto r = CloseEventAndWait(session);
  BRL_ASSERT_OK(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // find gives npos, the largest size_t, when the text is missing, so "less than npos" means the
  // snapshot holds this key.
  ASSERT_LT(Read().analytics.find("\"total_images_imported\""), std::string::npos);
  // The desk shows no import of the closed event.
  auto st = Get(session, "/system-status");
  ASSERT_TRUE(st);
  EXPECT_NE(st->body.find("\"errorCount\":0"), std::string::npos) << st->body;
  EXPECT_NE(st->body.find("\"totalQueued\":0,"), std::string::npos) << st->body;

  CreateNextEvent(session);
  // Asked after the next event exists, so any failure carried over from the closed event would be
  // there to retry.
  auto retry = Post(session, "/imports/retry-failed");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->status, 200);
  const std::string told = retry->headers.Get("HX-Trigger");
  EXPECT_NE(told.find("Nothing to retry"), std::string::npos) << told;

  // Nothing is meant to land, so no state to wait for: whatever escaped the
  // close (a settle, the counts' timer, about a second each) has time to.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(GalleryPhotos(), 0u);
  EXPECT_EQ(GalleryEntries(), 0u);
  // Counted looks at the closed event alone, while Read().imports covers the rows of all events.
  // Together they catch a late count under either event.
  EXPECT_TRUE(Counted(eventID).empty()) << ::testing::PrintToString(Counted(eventID));
  EXPECT_EQ(Read().imports, 0);
  ExpectNextEventsTabletSeesNone();
}

TEST_F(CloseImportTest, AStopInTheMiddleOfAnImportKeepsEveryCount) {
  std::string session = StartMonitoring();
  ASSERT_FALSE(session.empty());
  WritePhotos(SessionName(0), 0, 100);
  WritePhotos(SessionName(1), 0, 100);
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return AllCopies() >= 10; }, 60s));
  Stop(SIGTERM);
  if (HasFatalFailure()) return;
  // Read only once the program has stopped, so files and counts cannot move between the two
  // readings.
  const auto made = Copies();
  // Had all 200 been copied, the stop would not have interrupted anything and the comparison below
  // would prove little.
  ASSERT_LT(AllCopies(), 200) << "the stop came too late to leave photos waiting";
  // Every copy made before the stop is counted, in its session.
  EXPECT_EQ(Counted(eventID), made);

  session = StartMonitoring();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return AllCopies() == 200; }, 180s)) << AllCopies();
  // All 200 files being there does not yet mean that the import has finished, so the status is
  // polled too, until no batch is active and the queue is empty or its progress is at 100.
  ASSERT_TRUE(brl::testing::WaitUntil(
      [&] {
        auto s = Get(session, "/system-status");
        return s && s->body.find("\"batchActive\":false") != std::string::npos &&
               (s->body.find("\"totalQueued\":0,") != std::string::npos ||
                s->body.find("\"progress\":100,") != std::string::npos);
      },
      60s));
  Stop(SIGTERM);
  if (HasFatalFailure()) return;
  // Exactly 100 each: the photos copied before the stop are neither lost nor counted again by the
  // second run.
  const std::map<std::string, int64_t> want{{SessionName(0), 100}, {SessionName(1), 100}};
  EXPECT_EQ(Copies(), want);
  EXPECT_EQ(Counted(eventID), want);
}

TEST_F(CloseTest, AClosedWhileTenTabletsWriteCartsLeavesNoWriteLocked) {
  SeedGallery();
  if (HasFatalFailure()) return;
  std::string session = StartSignedIn();
  ASSERT_FALSE(session.empty());

  constexpr int kTablets = 10;
  std::atomic<bool> stop{false};
  // stored counts only answers with status 200, answered counts every answer. The first shows that
  // carts are really being written before the close, the second that the tablets keep getting
  // answers after it.
  std::atomic<int> stored{0}, answered{0};
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> tablets;
  for (int t = 0; t < kTablets; ++t) {
    tablets.emplace_back([&, t] {
      const std::string from = "127.0.0." + std::to_string(50 + t);
      std::string cookie;
      for (int i = 0; !stop; ++i) {
        // Ten tablets share eight sessions, so tablets 8 and 9 take from sessions 0 and 1. The
        // photo index starts again after 130 adds, which keeps every path inside the seeded
        // gallery.
        auto r = AddToCart(from, cookie, SessionName(t % kSessions) + "/" + PhotoName(i % kPerSession),
                           "Tab" + std::to_string(t));
        // Taken after the request has returned, so the lock guards the failure list without making
        // the tablets' requests wait for each other.
        std::lock_guard lk(mu);
        if (!r) {
          failures.push_back(from + ": no answer");
          continue;
        }
        ++answered;
        // The first cookie received is kept, so this tablet's later adds go on in the same
        // session.
        if (cookie.empty()) cookie = CookieOf(*r);
        if (r->status == 200) ++stored;
        // A 4xx answer is not a failure here, because an add can be refused once the event is
        // closed. A server error, or any mention of a lock, is.
        if (r->status >= 500 || r->body.find("locked") != std::string::npos)
          failures.push_back(from + ": " + std::to_string(r->status) + " " + r->body);
      }
    });
  }
  ASSERT_TRUE(brl::testing::WaitUntil([&] { return stored >= 4 * kTablets; }, 60s));
  auto r = CloseEvent(session);
  // The tablets go on writing past the close: two writes a tablet, in all.
  const int atClose = answered;
  EXPECT_TRUE(brl::testing::WaitUntil([&] { return answered >= atClose + 2 * kTablets; }, 60s));
  // Must come before the joins, as the tablets loop until they see it.
  stop = true;
  for (auto& t : tablets) t.join();
  // Checked after the joins because a fatal assertion leaves the test at once, and destroying a
  // std::thread that is still joinable ends the whole process.
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(r->headers.Get("HX-Redirect").empty());
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // The program's log is searched as well, for a lock error that never reached a tablet's answer.
  EXPECT_EQ(ReadWhole(Log()).find("database is locked"), std::string::npos);
  // Closed with its snapshot (carts started after the commit are the next event's business).
  Row row = Read();
  EXPECT_EQ(row.active, 0);
  EXPECT_NE(row.analytics.find("\"total_sales\""), std::string::npos);
}

}  // namespace
