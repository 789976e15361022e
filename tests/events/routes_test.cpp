// The "/events" and "/analytics" groups over real HTTP on 127.0.0.1, on a
// real database file and a real imported-images folder.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "events/fixture.h"
#include "events/routes.h"
#include "repo/scan.h"
#include "repo/settings_repo.h"
#include "server/auth.h"
#include "server/route_error.h"
#include "server/small_path.h"
#include "server/web_fixture.h"
#include "services/image_pool.h"
#include "services/imported_images.h"
#include "services/monitor_service.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The process's pool, made before any router: a slow step that writes the
// gallery copy, so that a close can find the event's photos still on their way.
std::atomic<int> gProcessed{0};
// Replaces the pool's real image work with a sleep and a small text file, so tests can tell from
// gProcessed and the gallery which jobs ran.
class SlowPool : public ::testing::Environment {
 public:
  void SetUp() override {
    services::ImageProcessorWorkerPool::Options opt;
    opt.process = [](const std::string&, const std::string& dst) -> Status {
      std::this_thread::sleep_for(300ms);  // the photo's work: long enough that a close finds some running
      // The job makes its own folder, so one that ran after a close would bring the emptied
      // gallery's subfolder back and show up in Listing.
      fs::create_directories(fs::path(dst).parent_path());
      std::ofstream(dst) << "photo";
      // Counted last, once the copy is written, so a higher count means a finished photo.
      ++gProcessed;
      return Ok();
    };
    services::InitImageProcessorPool(2, std::move(opt));
  }
};
// Runs while the program's globals are set up, before main starts the tests. GoogleTest owns the
// environment and deletes it, so nothing here may.
const auto* const kPool = ::testing::AddGlobalTestEnvironment(new SlowPool);

// Signs in an administrator and an ordinary user, and gives the tests short helpers: Post and Get
// for requests, Scalar and Count for the rows left behind, Listing for the files. Most tests seed
// the fixture, send a request and then compare all three.
class EventRoutesTest : public WebTest {
 protected:
  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      // A fixed address, so the page does not depend on this machine's network.
      g.Mount("/events", events::EventRoutes(t, d, [] { return std::string("192.0.2.40"); }));
      g.Mount("/analytics", events::AnalyticsRoutes(t, d));
    };
    return m;
  }
  void SetUp() override {
    // Each test's closes remove their galleries on a remover of the test's
    // own, joined before the test's logger and folders go.
    services::InstallAsideRemover(remover);
    WebTest::SetUp();
    admin = CookieHeader(SignIn("admin", "admin-pw"));
    user = CookieHeader(SignIn("uma", "user-pw"));
    // Stops the test here if signing in gave no session, rather than letting each later request
    // fail for a reason that is hard to see.
    ASSERT_NE(admin, CookieHeader(""));
  }
  // Gives the first column as text, with "<null>" for NULL and "<no row>" when nothing came back.
  // The query's own status is dropped, so a statement that fails before its first row also reads
  // as "<no row>". With several rows the last one wins.
  std::string Scalar(const std::string& sql, const db::Args& args = {}) {
    std::string out = "<no row>";
    (void)database->QueryRow(sql, args, [&](const db::Row& r) -> Status {
      out = r.IsNull(0) ? "<null>" : r.Text(0);
      return Ok();
    });
    return out;
  }
  // A table that cannot be read makes Scalar return "<no row>", on which std::stoll throws, so a
  // misspelt name fails the test instead of counting as 0.
  int64_t Count(const std::string& table) { return std::stoll(Scalar("SELECT COUNT(*) FROM " + table)); }
  // An empty who means the administrator, and an empty body is sent as "x=1", so this helper
  // cannot post an empty form. If the request itself fails, the failure is recorded and an empty
  // Resp comes back, so callers can read the result without a check.
  Resp Post(const std::string& target, const std::string& body = "", const std::string& who = "") {
    auto r = Req("POST", target, who.empty() ? admin : who, body.empty() ? "x=1" : body);
    BRL_EXPECT_OK(r);
    return r ? *r : Resp{};
  }
  // The extra headers are appended as raw text to the cookie header, so each must end with "\r\n".
  Resp Get(const std::string& target, const std::string& headers = "") {
    auto r = Req("GET", target, admin + headers);
    BRL_EXPECT_OK(r);
    return r ? *r : Resp{};
  }
  // Folders are listed as well as files. The fixture's gallery therefore gives 3 entries: "Session
  // A" and its two photos.
  std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
    return out;
  }
  void TearDown() override {
    remover->Wait();
    remover->Stop();
    WebTest::TearDown();
  }
  std::string admin, user;
  // GoogleTest makes a new fixture object for each test, so each test also gets a new remover.
  std::shared_ptr<services::AsideRemover> remover = std::make_shared<services::AsideRemover>();
};

// Follows one close from end to end: the monitor stops, the figures are frozen into the event's
// row, the working tables and the gallery are emptied, and the pages then show the event as
// closed.
TEST_F(EventRoutesTest, CloseTheFixture) {
  SeedFixture(database, paths.OneClickUpload);
  // This row belongs to event 7, not to the one being closed. The count of 0 below shows that a
  // close empties the whole table, and the snapshot's total_images_imported of 0 that the row is
  // not taken for event 1's.
  Must(database,
       "INSERT INTO import_events (event_id, session_name, image_count, imported_date) "
       "VALUES (7, 'Old', 3, '2020-01-01')");
  const std::string watched = base.string() + "/cards";
  fs::create_directories(watched);
  ASSERT_TRUE(Post("/events/monitor", "monitor_path=" + watched).body.find("Monitoring Active") != std::string::npos);
  ASSERT_NE(Get("/system-status").body.find("\"isMonitoring\":true"), std::string::npos);

  auto r = Post("/events/close/1");
  EXPECT_EQ(r.status, 200);
  // The redirect is a header on a 200 because htmx reads it from the response. A 3xx would be
  // followed by the browser before htmx saw it.
  EXPECT_EQ(r.headers.Get("HX-Redirect"), "/events/past");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Count("order_data"), 0);
  EXPECT_EQ(Count("import_events"), 0);
  EXPECT_EQ(Count("photographer_prefixes"), 0);
  EXPECT_EQ(Scalar("SELECT total_sales FROM events WHERE id = 1"), "12.5");
  EXPECT_EQ(Scalar("SELECT is_active FROM events WHERE id = 1"), "0");
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 1"), kFixtureSnapshot);
  // The gallery folder itself must still be there, only empty.
  EXPECT_TRUE(fs::is_directory(paths.OneClickUpload));
  EXPECT_TRUE(Listing(paths.OneClickUpload).empty());
  // The monitor was stopped by the close.
  EXPECT_NE(Get("/system-status").body.find("\"isMonitoring\":false"), std::string::npos);
  EXPECT_NE(Get("/events").body.find("No Active Event"), std::string::npos);
  EXPECT_NE(logs->Text().find("stopping folder monitor on event close"), std::string::npos);
  EXPECT_NE(logs->Text().find("event closed successfully"), std::string::npos);
  // The record of the close names the imported-images folder it emptied, and
  // the folder its photos were set aside in on a line of its own.
  EXPECT_NE(logs->Text().find(R"("msg":"deleting imported images","path":")" + paths.OneClickUpload + "\""),
            std::string::npos)
      << logs->Text();
  // The aside folder is a hidden sibling of the gallery: for a gallery /x/photos the path begins
  // /x/.photos.closed-event-1. The expected text has no closing quote, so the logged path may go
  // on after it.
  EXPECT_NE(logs->Text().find(R"("msg":"removing the imported images set aside","path":")" +
                              paths::Join(paths::Dir(paths.OneClickUpload), "." + paths::Base(paths.OneClickUpload)) +
                              ".closed-event-1"),
            std::string::npos)
      << logs->Text();

  // The details page now shows the stored snapshot.
  auto details = Get("/events/past/1");
  // The orders are gone by now, so the $12.50 below can come only from what the close stored.
  EXPECT_EQ(details.status, 200);
  EXPECT_NE(details.body.find("Spring Gala - Analytics - Brindlow"), std::string::npos);
  EXPECT_NE(details.body.find("Closed Event"), std::string::npos);
  EXPECT_NE(details.body.find("$12.50"), std::string::npos);
}

TEST_F(EventRoutesTest, ClosingAnInactiveEventChangesNothing) {
  SeedFixture(database, paths.OneClickUpload);
  // Event 2 is already closed and has figures of its own, while event 1 is active with orders. A
  // close that did not look at is_active would overwrite the first or clear the second.
  Must(database,
       "INSERT INTO events (id, event_name, is_active, total_sales, analytics_data) "
       "VALUES (2, 'Old', 0, 3, '{\"stats\":{\"total_sales\":3}}')");
  for (const char* who : {"admin", "user"}) {
    // The name is compared as a std::string, since == between a const char* and a literal would
    // compare addresses.
    auto r = Post("/events/close/2", "", who == std::string("admin") ? admin : user);
    EXPECT_EQ(r.status, 200);
    // An ordinary user is sent to the dashboard, because /events/past answers 403 to anyone but an
    // administrator.
    EXPECT_EQ(r.headers.Get("HX-Redirect"), who == std::string("admin") ? "/events/past" : "/events");
  }
  EXPECT_EQ(Count("order_data"), 3);
  EXPECT_EQ(Count("photographer_prefixes"), 1);
  EXPECT_EQ(Listing(paths.OneClickUpload).size(), 3u);
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 2"), "{\"stats\":{\"total_sales\":3}}");
  // The 3 was inserted as an integer and reads back as "3.0". The close must leave this figure
  // alone, although event 2 has no orders that add up to it.
  EXPECT_EQ(Scalar("SELECT total_sales FROM events WHERE id = 2"), "3.0");
  EXPECT_EQ(Scalar("SELECT is_active FROM events WHERE id = 1"), "1");
  // Ids that are no number, and events that do not exist.
  EXPECT_EQ(Post("/events/close/abc").status, 400);
  EXPECT_EQ(Post("/events/close/abc").body, "Invalid event ID\n");
  auto missing = Post("/events/close/99");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Event not found: " + std::string(server::kNotFoundCause) + "\n");
}

// The danger is in the order of the two: a second close that worked out the figures after the
// first had cleared the orders would replace the real snapshot with an empty one. Both clicks must
// get a 200, and the stored figures must be those of the first.
TEST_F(EventRoutesTest, TwoClosesAtOnceGiveOneRealSnapshot) {
  SeedFixture(database, paths.OneClickUpload);
  // Sized before the threads start, and each thread writes its own element, so no lock is needed.
  // The elements are read after both joins.
  std::vector<Resp> answers(2);
  std::thread a([&] { answers[0] = Post("/events/close/1"); });
  std::thread b([&] { answers[1] = Post("/events/close/1"); });
  a.join();
  b.join();
  for (const auto& r : answers) EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 1"), kFixtureSnapshot);
  EXPECT_EQ(Scalar("SELECT total_sales FROM events WHERE id = 1"), "12.5");
}

TEST_F(EventRoutesTest, CloseWaitsForTheEventsPhotosInThePool) {
  SeedFixture(database, paths.OneClickUpload);
  auto repo = std::make_shared<repo::ImportEventRepo>(database);
  const std::string src = base.string() + "/incoming";
  fs::create_directories(src);
  // gProcessed counts for the whole process and earlier tests may have raised it, so only the
  // difference from this value means anything.
  const int before = gProcessed;
  for (int i = 0; i < 8; ++i) {
    const std::string p = src + "/p" + std::to_string(i) + ".jpg";
    std::ofstream(p) << "x";
    // Each job writes into the gallery's "Late" folder. One that outlived the close would leave a
    // file there, which the empty listing below rules out.
    services::QueueImageJob(
        {p, paths.OneClickUpload + "/Late/p" + std::to_string(i) + ".jpg", nullptr, 1, "Late", repo, "", true});
  }
  // Makes sure that the pool has taken at least one job before the close is sent. Otherwise the
  // close might find all eight still queued and have nothing to wait for.
  ASSERT_TRUE(WaitUntil([&] { return gProcessed > before || services::ImagePool()->QueueLengthForTesting() < 8; }, 5s));
  auto r = Post("/events/close/1");
  ASSERT_EQ(r.status, 200);
  // The close waited for the photos that were running; the import counts'
  // timer, if one was armed, has fired too.
  ASSERT_TRUE(WaitUntil([] { return services::ImportStats::Global().TimersForTesting() == 0; }, 10s));
  EXPECT_TRUE(Listing(paths.OneClickUpload).empty());
  // Read after the timers have gone, as one that fired later could still write a count into a
  // table already found empty.
  EXPECT_EQ(Count("import_events"), 0);
  EXPECT_EQ(services::ImagePool()->QueueLengthForTesting(), 0u);
  // Fewer than eight finished although the queue is empty, so the close dropped the waiting jobs
  // instead of running them all.
  EXPECT_LT(gProcessed - before, 8);
  EXPECT_TRUE(Listing(src).empty()) << "dropped jobs remove their temporary sources";
}

// An order row that cannot be read while the snapshot is built: the close
// would freeze empty figures and clear the orders they came from.
TEST_F(EventRoutesTest, ACloseThatCannotReadTheOrdersFailsAndKeepsEverything) {
  SeedFixture(database, paths.OneClickUpload);
  AddOrder(database, {.number = "Bad-4", .price = "3.00"});
  // Set by a separate UPDATE because OrderRow::paid is an integer and cannot hold a text. The row
  // belongs to event 1 by default, so building the snapshot has to read it.
  Must(database, "UPDATE order_data SET order_paid = 'yes' WHERE number = 'Bad-4'");
  auto r = Post("/events/close/1");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("The figures of this event could not be read, so it was not closed: ")) << r.body;
  // The fixture's three orders and the bad one.
  EXPECT_EQ(Count("order_data"), 4);
  EXPECT_EQ(Count("photographer_prefixes"), 1);
  EXPECT_EQ(Scalar("SELECT is_active FROM events WHERE id = 1"), "1");
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 1"), "<null>");
  EXPECT_EQ(Listing(paths.OneClickUpload).size(), 3u);
  // symlink_status does not follow links, so even a dangling link left under the aside name would
  // be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(services::AsideFolder(paths.OneClickUpload, 1))));
  EXPECT_NE(logs->Text().find("failed to read the event's figures on event close"), std::string::npos);

  // Mended, the same close goes through.
  Must(database, "DELETE FROM order_data WHERE number = 'Bad-4'");
  // A refused close must leave nothing that blocks the next one. The full snapshot shows that the
  // first try took nothing from the orders.
  EXPECT_EQ(Post("/events/close/1").status, 200);
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 1"), kFixtureSnapshot);
}

// The gallery cannot be set aside (here a file holds its aside name): the
// refusal names that cause, not the database, and the log names the path.
TEST_F(EventRoutesTest, ACloseThatCannotSetThePhotosAsideSaysSo) {
  SeedFixture(database, paths.OneClickUpload);
  const std::string inTheWay = services::AsideFolder(paths.OneClickUpload, 1);
  // The file lies beside the gallery, not in it, so the listing below still counts 3.
  std::ofstream(inTheWay) << "not a folder";
  auto r = Post("/events/close/1");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("The photos of this event could not be set aside, so it was not closed: ")) << r.body;
  EXPECT_EQ(r.body.find("database"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(inTheWay), std::string::npos) << r.body;
  EXPECT_EQ(Scalar("SELECT is_active FROM events WHERE id = 1"), "1");
  EXPECT_EQ(Count("order_data"), 3);
  EXPECT_EQ(Listing(paths.OneClickUpload).size(), 3u);
  bool logged = false;
  // Both texts must stand in the same record. Searching the whole log could pair the message with
  // a path from another line.
  for (const auto& l : logs->Lines())
    logged |= l.find("failed to move imported images aside on event close") != std::string::npos &&
              l.find("\"path\":\"" + paths.OneClickUpload + "\"") != std::string::npos;
  EXPECT_TRUE(logged) << logs->Text();
}

// A refused close changes nothing: the monitor it stopped watches again (a
// photo dropped into its folder afterwards is imported), and the refusal's
// words reach the staff as a failure notice, not only in the 500's body.
TEST_F(EventRoutesTest, ARefusedCloseRestartsTheMonitorAndSaysWhy) {
  // Each case breaks one thing the close depends on, and words is the start of the refusal it must
  // lead to. The cause itself follows those words, so only the beginning is compared.
  struct Case {
    const char* name;
    std::function<void()> refuse;
    const char* words;
  };
  const Case cases[] = {
      {"photos cannot be set aside",
       [&] { std::ofstream(services::AsideFolder(paths.OneClickUpload, 1)) << "in the way"; },
       "The photos of this event could not be set aside, so it was not closed: "},
      {"orders cannot be read",
       [&] {
         AddOrder(database, {.number = "Bad-4", .price = "3.00"});
         Must(database, "UPDATE order_data SET order_paid = 'yes' WHERE number = 'Bad-4'");
       },
       "The figures of this event could not be read, so it was not closed: "},
  };
  SeedFixture(database, paths.OneClickUpload);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each round, so the monitor does not start on the photo dropped in the round
    // before.
    const std::string watched = base.string() + "/cards-" + std::to_string(n++);
    fs::create_directories(watched);
    ASSERT_NE(Post("/events/monitor", "monitor_path=" + watched).body.find("Monitoring Active"), std::string::npos);
    // Done after the monitor has started, so the close has a running monitor to stop and then
    // start again.
    c.refuse();

    auto r = Post("/events/close/1");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.starts_with(c.words)) << r.body;
    // With these arguments a text that is not JSON gives a discarded value instead of an
    // exception, and the check for an object below catches it.
    auto trigger = js::json::parse(r.headers.Get("HX-Trigger"), nullptr, false);
    ASSERT_TRUE(trigger.is_object()) << r.headers.Get("HX-Trigger");
    EXPECT_EQ(trigger["notify"]["success"], false);
    // The notice and the 500's body carry the same words; the body only adds a line end.
    EXPECT_EQ(trigger["notify"]["message"].get<std::string>() + "\n", r.body);
    EXPECT_EQ(trigger["updateMonitorStatus"]["active"], true) << "the tray is told the monitor runs";
    EXPECT_EQ(Scalar("SELECT is_active FROM events WHERE id = 1"), "1");

    EXPECT_NE(Get("/system-status").body.find("\"isMonitoring\":true"), std::string::npos);
    EXPECT_NE(Get("/events").body.find("Monitoring Active"), std::string::npos);
    EXPECT_NE(logs->Text().find("folder monitor started again after a refused close"), std::string::npos);
    const int processed = gProcessed;
    // n has already been raised, so the first round watches cards-0 and drops after-1.jpg, the
    // second cards-1 and after-2.jpg. With one name for both, the copy left in the gallery by the
    // first round would satisfy the second.
    const std::string after = "after-" + std::to_string(n) + ".jpg";
    std::ofstream(watched + "/" + after) << "jpeg";
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(paths.OneClickUpload + "/" + after); }, WaitFloor(20s)))
        << "the monitor imports again";
    EXPECT_GT(gProcessed, processed);

    // Mended for the next case: the close's cause is taken away, the monitor stopped.
    fs::remove(services::AsideFolder(paths.OneClickUpload, 1));
    // Both causes are cleared in each round. A DELETE that matches no row is no error, so nothing
    // here needs to know which case ran.
    Must(database, "DELETE FROM order_data WHERE number = 'Bad-4'");
    // The next round starts a monitor of its own, which would be refused while this one is active.
    Post("/events/stop-monitor");
  }
}

// A second click while a close waits (here for the database's writer, held
// by the test) is answered at once; the first close goes on and closes.
TEST_F(EventRoutesTest, ASecondClickDuringACloseAnswersAtOnce) {
  SeedFixture(database, paths.OneClickUpload);
  const std::string watched = base.string() + "/cards";
  fs::create_directories(watched);
  ASSERT_NE(Post("/events/monitor", "monitor_path=" + watched).body.find("Monitoring Active"), std::string::npos);
  // Guards holding and release, the two flags by which the test and the writer thread take turns.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, release = false;
  // Keeps a write transaction open until release is set, so the first close gets stuck at a point
  // the test controls. The wait gives mu back, which lets the test thread take it and set the
  // flag.
  std::thread writer([&] {
    (void)database->Tx([&](db::Conn&) -> Status {
      std::unique_lock lk(mu);
      holding = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
      return Ok();
    });
  });
  {
    std::unique_lock lk(mu);
    // The close may be sent only once the transaction is open. Sent earlier, it could finish
    // before there was anything to wait for.
    cv.wait(lk, [&] { return holding; });
  }
  Resp first;
  std::thread closing([&] { first = Post("/events/close/1"); });
  // This record shows that the first close is under way, so the next request really is a second
  // click and not the first to arrive.
  ASSERT_TRUE(
      WaitUntil([&] { return logs->Text().find("stopping folder monitor on event close") != std::string::npos; }, 60s));
  auto second = Req("POST", "/events/close/1", admin, "x=1");
  // Only noted here and asserted after the joins. A fatal assertion at this point would leave the
  // function with threads still joinable, and their destructors would end the whole program.
  const bool answered = second.has_value();
  {
    std::lock_guard lk(mu);
    // Set under the lock, so the writer cannot miss the change between testing the flag and going
    // to sleep.
    release = true;
  }
  cv.notify_all();
  writer.join();
  closing.join();
  // GoogleTest evaluates the streamed message only on failure, and then second does hold an error
  // to read.
  ASSERT_TRUE(answered) << "the second click waited behind the first: " << second.error().message();
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->headers.Get("HX-Redirect"), "/events/past");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(Scalar("SELECT is_active FROM events WHERE id = 1"), "0");
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 1"), kFixtureSnapshot);
}

// Two creates at once, then an edit against a close. Whichever request wins, there must be at most
// one active event, and an event that stops being active must have its figures stored.
TEST_F(EventRoutesTest, CreateAndEditKeepOneActiveEvent) {
  SeedFixture(database, paths.OneClickUpload);
  const std::string form =
      "event_name=Night&event_location=Dock&images_location=%2Fimg&orders_location=%2Fout"
      "&pricing_table_id=zz&search=true&watermark=on";
  std::vector<Resp> answers(2);
  std::thread a([&] { answers[0] = Post("/events/create", form); });
  std::thread b([&] { answers[1] = Post("/events/create", form); });
  a.join();
  b.join();
  for (const auto& r : answers) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.Get("HX-Redirect"), "/events");
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM events WHERE is_active = 1"), "1");
  // The fixture's event and one from each create: neither request is lost, but only one of the new
  // events stays active.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM events"), "3");
  // The outgoing event kept its figures; nothing was cleared.
  EXPECT_EQ(Scalar("SELECT analytics_data FROM events WHERE id = 1"), kFixtureSnapshot);
  EXPECT_EQ(Scalar("SELECT total_sales FROM events WHERE id = 1"), "12.5");
  // Unlike a close, making another event active leaves the old event's orders in place.
  EXPECT_EQ(Count("order_data"), 3);
  const std::string newest = Scalar("SELECT id FROM events WHERE is_active = 1");
  // The three columns joined as text: search is 1, watermark 0 and pricing_table_id 0. So "true"
  // switches a flag on, "on" does not, and the "zz" that is no number is stored as 0.
  EXPECT_EQ(Scalar("SELECT search || watermark || pricing_table_id FROM events WHERE id = " + newest), "100");

  // An edit racing a close leaves the event closed with its snapshot.
  Must(database, "UPDATE events SET is_active = CASE id WHEN 1 THEN 1 ELSE 0 END, analytics_data = NULL");
  // If the edit wrote back the is_active it had read earlier, it could open the event again after
  // the close. The expected "Renamed0" is the new name followed by is_active 0, so both requests
  // must have taken effect.
  std::thread e([&] { answers[0] = Post("/events/edit/1", "event_name=Renamed&event_location=X"); });
  std::thread c([&] { answers[1] = Post("/events/close/1"); });
  e.join();
  c.join();
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(Scalar("SELECT event_name || is_active FROM events WHERE id = 1"), "Renamed0");
  EXPECT_NE(Scalar("SELECT analytics_data FROM events WHERE id = 1"), "<null>");
  EXPECT_EQ(Post("/events/edit/99", "event_name=x").status, 404);
}

TEST_F(EventRoutesTest, PastEventsFiltersAndTargets) {
  AddEvent(database, 1, "Spring Gala", false, "", "2025-03-07 10:00:00");
  // This name and the next differ only in the percent sign. If a search for "100%" used it as an
  // SQL wildcard, both would be found.
  AddEvent(database, 2, "100% Club", false, "", "2026-05-01 10:00:00");
  AddEvent(database, 3, "100 Club", true, "", "2026-06-01 10:00:00");
  // Collects the names found as the whole text of an element, in this fixed order and not the
  // page's. The cases therefore check which events are listed, not how they are sorted.
  auto names = [](const std::string& body) {
    std::string out;
    for (const char* n : {"Spring Gala", "100% Club", "100 Club"})
      if (body.find(std::string(">") + n + "<") != std::string::npos) out += std::string(n) + ";";
    return out;
  };
  struct Case {
    std::string query, want;
    bool clear;
  };
  // A search of blanks counts as no filter and offers no reset. Month 13 narrows nothing either,
  // but the reset is still offered. "100%25" is the escaped form of "100%".
  for (const auto& c : std::vector<Case>{{"", "Spring Gala;100% Club;100 Club;", false},
                                         {"?year=2025", "Spring Gala;", true},
                                         {"?q=%20%20", "Spring Gala;100% Club;100 Club;", false},
                                         {"?q=100%25", "100% Club;", true},
                                         {"?month=13", "Spring Gala;100% Club;100 Club;", true},
                                         {"?year=2026&month=5", "100% Club;", true}}) {
    auto r = Get("/events/past" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(names(r.body), c.want) << c.query;
    EXPECT_EQ(r.body.find("title=\"Reset filters\"") != std::string::npos, c.clear) << c.query;
  }
  // HX-Target decides how much is sent: the table alone, the content without its html shell, or
  // the whole page when the header is absent.
  auto table = Get("/events/past?q=zzz", "HX-Target: past-events-table\r\n");
  EXPECT_TRUE(table.body.starts_with("<div id=\"past-events-table\"")) << table.status << table.body.substr(0, 300);
  EXPECT_NE(table.body.find("No events found matching your filter criteria."), std::string::npos);
  auto page = Get("/events/all", "HX-Target: admin-content\r\n");
  EXPECT_EQ(page.body.find("<html"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"past-events-filter-form\""), std::string::npos);
  auto whole = Get("/events/all");
  EXPECT_NE(whole.body.find("<title>Past Events - Brindlow</title>"), std::string::npos);
  EXPECT_NE(whole.body.find(">$0.00</span>"), std::string::npos) << "the default settings' symbol";
}

TEST_F(EventRoutesTest, PastEventTotalsCarryTheConfiguredCurrency) {
  AddEvent(database, 1, "Spring Gala", false, "", "2025-03-07 10:00:00");
  BRL_ASSERT_OK(repo::scan::Exec(database, "UPDATE events SET total_sales = 12.5 WHERE id = 1", {}));
  for (const std::string sym : {"$", "\xE2\x82\xAC", ""}) {
    // Changed between requests on the same running server, so a symbol remembered from an earlier
    // page would fail the next round.
    ASSERT_TRUE(repo::SettingsRepo(database).Change([&](models::Settings& s) {
      s.CurrencySymbol = sym;
      return Ok();
    }));
    // The bracket before the symbol ties it to the amount. For the empty symbol the text is
    // ">12.50</span>", which no page with a symbol in front could contain.
    const std::string want = ">" + sym + "12.50</span>";  // an empty symbol: the amount alone
    // The whole page, the table and the content fragment are each asked for, since each must carry
    // the symbol.
    for (const std::string headers : {"", "HX-Target: past-events-table\r\n", "HX-Target: admin-content\r\n"}) {
      auto r = Get("/events/past", headers);
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(r.body.find(want), std::string::npos) << sym << " " << headers;
      EXPECT_EQ(r.body.find("\xC2\xA3"), std::string::npos) << sym << " " << headers;
    }
  }
}

TEST_F(EventRoutesTest, AdministratorsOnly) {
  SeedFixture(database, paths.OneClickUpload);
  const std::vector<std::pair<std::string, std::string>> routes = {{"GET", "/events/past"},
                                                                   {"GET", "/events/all"},
                                                                   {"GET", "/events/past/1"},
                                                                   {"GET", "/events/details/1"},
                                                                   {"GET", "/events/confirm-delete/1"},
                                                                   {"POST", "/events/delete/1"}};
  for (const auto& [method, path] : routes) {
    // Sent with Req because Get always carries the administrator's cookie.
    auto r = Req(method, path, user, method == "POST" ? "x=1" : "");
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body, "Access denied\n") << path;
  }
  // The refused POST to /events/delete/1 must not have removed the row before answering 403.
  EXPECT_EQ(Count("events"), 1);
  EXPECT_EQ(Get("/events/past/abc").body, "Invalid event ID\n");
  EXPECT_EQ(Get("/events/details/99").status, 404);
  EXPECT_EQ(Get("/events/details/99").body, "Event not found\n");
  // An id is a decimal integer with an optional sign, as every other number read from a request.
  EXPECT_EQ(Get("/events/details/+99").body, "Event not found\n");
  // One sign is allowed, so "+99" above is read as 99 and gives "not found"; two signs make it no
  // number at all.
  EXPECT_EQ(Get("/events/details/+-99").body, "Invalid event ID\n");
  EXPECT_EQ(Get("/events/confirm-delete/99").status, 404);
  auto del = Post("/events/delete/1");
  EXPECT_EQ(del.headers.Get("HX-Redirect"), "/events/past");
  EXPECT_EQ(Count("events"), 0);
  EXPECT_EQ(Count("order_data"), 3) << "only the row goes";
}

TEST_F(EventRoutesTest, MonitorPanelMessages) {
  const std::string file = base.string() + "/a-file.txt";
  std::ofstream(file) << "x";
  const std::string folder = base.string() + "/cards";
  fs::create_directories(folder);
  struct Case {
    std::string path, message;
  };
  // No event exists yet, so each value fails at a different check: blank, missing, a file, and
  // last a good folder with no event to import into.
  for (const auto& c : std::vector<Case>{
           {"%20%20", "Please enter a folder path to start monitoring (e.g. C:/Photos or /Users/name/Photos)."},
           {base.string() + "/nope", "The specified folder path does not exist. Please check the path and try again."},
           {file, "The specified path is a file, not a folder. Please enter a valid directory path."},
           {folder, "No active event found. Please create or activate an event first."}}) {
    auto r = Post("/events/monitor", "monitor_path=" + c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<p class=\"text-xs text-red-600 font-medium\">" + c.message + "</p>"), std::string::npos)
        << c.path << "\n"
        << r.body;
    // The header is absent when nothing started, so the page is not told of a monitor that does
    // not run.
    EXPECT_EQ(r.headers.Get("HX-Trigger"), "");
  }
  AddEvent(database, 1, "E", true);
  auto on = Post("/events/monitor", "monitor_path=" + folder);
  EXPECT_EQ(on.headers.Get("HX-Trigger"),
            "{\"updateMonitorStatus\":{\"active\":true,\"path\":\"" + server::smallPath(folder) + "\"}}");
  // A second start is refused while the first runs, even for the same folder.
  auto again = Post("/events/monitor", "monitor_path=" + folder);
  EXPECT_NE(again.body.find("Failed to start monitoring: monitoring is already active"), std::string::npos);
  EXPECT_NE(again.body.find("value=\"" + folder + "\""), std::string::npos) << "the typed path stays";
  auto off = Post("/events/stop-monitor");
  EXPECT_EQ(off.headers.Get("HX-Trigger"), R"({"updateMonitorStatus":{"active":false,"path":""}})");
  EXPECT_NE(off.body.find("Start Monitoring"), std::string::npos);
}

TEST_F(EventRoutesTest, BulkFolders) {
  EXPECT_EQ(Post("/events/bulk-folders", "folder_names=%5B%5D").body, "No active event found\n");
  // The new folders go beside the event's folder, not into it: /Originals/Event/ leads to
  // /Originals/Created Folders. The closing slash is there on purpose, as taking the parent
  // without dropping it would give /Originals/Event itself.
  AddEvent(database, 1, "E", true, base.string() + "/Originals/Event/");
  const std::string created = base.string() + "/Originals/Created Folders";
  struct Case {
    std::string value;
    int status;
    std::string text;
  };
  // ["001 - Smith","002 - Jones","..","a/b","c\\d","","x\u0000y"]
  const std::string names =
      "%5B%22001%20-%20Smith%22%2C%22002%20-%20Jones%22%2C%22..%22%2C%22a%2Fb%22%2C%22c%5C%5Cd%22%2C%22%22%2C"
      "%22x%5Cu0000y%22%5D";
  // Of the seven names two are made. The parent folder, the two with separators, the empty one and
  // the one with a NUL are passed over without an error. null counts as an empty list, while an
  // object, an empty value or a list holding a number is refused.
  for (const auto& c : std::vector<Case>{{names, 200, "Successfully created 2 folders."},
                                         {"null", 200, "Successfully created 0 folders."},
                                         {"%7B%7D", 400, "Invalid folder names format\n"},
                                         {"", 400, "Invalid folder names format\n"},
                                         {"%5B1%5D", 400, "Invalid folder names format\n"}}) {
    auto r = Post("/events/bulk-folders", "folder_names=" + c.value);
    EXPECT_EQ(r.status, c.status) << c.value;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.value << "\n" << r.body;
  }
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(created)) made.push_back(e.path().filename().string());
  // A directory_iterator gives its entries in no set order.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"001 - Smith", "002 - Jones"}));
  Must(database, "UPDATE events SET images_location = ''");
  EXPECT_EQ(Post("/events/bulk-folders", "folder_names=null").body, "The active event has no images location\n");
}

TEST_F(EventRoutesTest, PhotographerPrefixes) {
  EXPECT_EQ(Post("/analytics/photographer-prefixes", "prefix=elli&photographer_name=Ellie").body,
            "No active event found\n");
  EXPECT_EQ(Post("/analytics/photographer-prefixes/delete", "id=1").status, 400);
  EXPECT_NE(Get("/analytics/photographer-prefixes").body.find("No active event."), std::string::npos);
  AddEvent(database, 1, "E", true);
  // The first adds "elli" and the second renames its photographer, "+" being a space in a form.
  // "Elli" differs in case and gets a row of its own. The last two lack one half and are ignored,
  // though the panel still comes back with a 200, which leaves 2 rows.
  for (const char* body :
       {"prefix=elli&photographer_name=Ellie", "prefix=elli&photographer_name=Ellie+J",
        "prefix=Elli&photographer_name=Ellie", "prefix=&photographer_name=Nobody", "prefix=zz&photographer_name="}) {
    auto r = Post("/analytics/photographer-prefixes", body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_TRUE(r.body.starts_with("<div id=\"photographer-prefix-panel\"")) << body;
  }
  EXPECT_EQ(Count("photographer_prefixes"), 2);
  EXPECT_EQ(Scalar("SELECT photographer_name FROM photographer_prefixes WHERE prefix = 'elli'"), "Ellie J");
  // With an active event an id that is no number is ignored and answered with 200. The 400 above
  // came from having no active event.
  EXPECT_EQ(Post("/analytics/photographer-prefixes/delete", "id=abc").status, 200);
  EXPECT_EQ(Count("photographer_prefixes"), 2);
  const std::string id = Scalar("SELECT id FROM photographer_prefixes WHERE prefix = 'Elli'");
  auto gone = Post("/analytics/photographer-prefixes/delete", "id=" + id);
  EXPECT_EQ(Count("photographer_prefixes"), 1);
  EXPECT_EQ(gone.body.find(">Elli<"), std::string::npos);
  // The answer to a delete is the panel drawn anew, so the removed prefix is gone while the
  // remaining photographer is still offered.
  EXPECT_NE(gone.body.find("<option value=\"Ellie J\">"), std::string::npos);
}

TEST_F(EventRoutesTest, DashboardAndAnalyticsPages) {
  deps.PortConflict = true;
  auto none = Get("/events");
  EXPECT_NE(none.body.find("Current Event"), std::string::npos);
  EXPECT_NE(none.body.find("No Active Event"), std::string::npos);
  // The monitor panel is left out without an active event, as a monitor cannot be started then.
  EXPECT_EQ(none.body.find("monitor-panel"), std::string::npos);
  SeedFixture(database, paths.OneClickUpload);
  auto dash = Get("/events");
  EXPECT_NE(dash.body.find("<title>Setup / Closedown - Brindlow</title>"), std::string::npos);
  EXPECT_NE(dash.body.find("None Assigned"), std::string::npos);
  // The host is the fixed address given in Mounts, so the text is the same on every machine.
  EXPECT_NE(dash.body.find("192.0.2.40:8080/gallery"), std::string::npos);
  EXPECT_NE(dash.body.find("id=\"monitor-panel\""), std::string::npos);
  auto page = Get("/analytics");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Analytics - Brindlow</title>"), std::string::npos);
  EXPECT_NE(page.body.find("$12.50"), std::string::npos);
  // The event is still open, so this list is worked out from the live orders. It must match the
  // top_photographers that a close would store in kFixtureSnapshot.
  EXPECT_NE(
      page.body.find(
          R"(<script type="application/json" id="photographer-chart-data">[{"label":"Ellie","value":1,"color":"#2a78d6"}])"),
      std::string::npos);
  EXPECT_NE(
      page.body.find(R"(__brl_initChart("buildHourlyBarChart","hourly-breakdown-data","hourly-breakdown-canvas"))"),
      std::string::npos);
  EXPECT_EQ(Get("/analytics/").status, 200);
}

// "//events/delete/3" and "/events/./delete/3" never reach the gate: the router
// redirects them to their clean form first (tests/server/gate_test.cpp).
TEST(AdminPaths, TheGateCoversEveryPastEventsRoute) {
  // Each path is tried with an id where the route takes one, and /events/past also without, so the
  // gate must cover both forms.
  for (const char* p : {"/events/past", "/events/past/3", "/events/all", "/events/details/3",
                        "/events/confirm-delete/3", "/events/delete/3"})
    EXPECT_TRUE(server::IsAdminPath(p)) << p;
  // "/events/deleted" shares its beginning with "/events/delete" and must stay open, so the gate
  // has to compare whole path segments. Closing is open as well, since ordinary users may close an
  // event.
  for (const char* p : {"/events", "/events/", "/events/close/3", "/events/deleted", "/events/create", "/analytics"})
    EXPECT_FALSE(server::IsAdminPath(p)) << p;
}

}  // namespace
}  // namespace brl::testing
