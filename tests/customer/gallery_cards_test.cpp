// The session page keeps the photo cards it drew for a listing; after each
// kind of change to what the page shows, the page answered over HTTP and the
// page drawn with kept cards are byte for byte the page drawn from a listing
// read anew with nothing kept.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "customer/cart_common.h"
#include "customer/customer_fixture.h"
#include "customer/gallery_cards.h"
#include "customer/gallery_page.h"
#include "repo/gallery_repo.h"
#include "support/active_event.h"
#include "support/wait_until.h"

namespace brl::testing {
namespace {

using customer::GalleryCards;

class GalleryCardsTest : public CustomerTest {
 protected:
  static constexpr std::string_view kHX = "HX-Request: true\r\n";
  std::string Session(const std::string& s) { return paths.OneClickUpload + "/" + s; }

  // The session and its subfolders settled, so their listings are kept.
  void SettleSession(const std::string& s) {
    for (const auto& e : fs::directory_iterator(Session(s)))
      if (e.is_directory()) Settle(e.path().string());
    Settle(Session(s));
  }
  // The page as drawn from the listing read by repo, with cards kept in cards (none: nothing kept).
  std::string Page(repo::GalleryRepo& repo, const std::string& folder, int cartCount,
                   std::shared_ptr<GalleryCards> cards) {
    auto listing = repo.ScanDirectory(paths.OneClickUpload, folder);
    EXPECT_TRUE(listing.has_value());
    auto ev = reg.Events->GetActive();
    EXPECT_TRUE(ev && *ev);
    if (!listing || !ev || !*ev) return "";
    return tpl::Render(
        customer::GalleryPage(*listing, folder, customer::SettingsOrNone(reg), **ev, cartCount, "", std::move(cards)));
  }
  std::string Fresh(const std::string& folder, int cartCount) {
    repo::GalleryRepo fresh;
    return Page(fresh, folder, cartCount, nullptr);
  }
  void ChangeSettings(const std::function<void(models::Settings&)>& fn) {
    BRL_ASSERT_OK(reg.Settings->Change([&](models::Settings& s) {
      fn(s);
      return Ok();
    }));
  }
  void ChangeEvent(const std::function<void(models::Event&)>& fn) {
    auto ev = reg.Events->GetActive();
    ASSERT_TRUE(ev && *ev);
    models::Event e = **ev;
    fn(e);
    BRL_ASSERT_OK(reg.Events->Update(e));
  }
};

TEST_F(GalleryCardsTest, KeptCardsDrawTheFreshPageAfterEachKindOfChange) {
  auto tab = NewTablet();
  auto cards = std::make_shared<GalleryCards>();
  repo::GalleryRepo kept;
  int cart = 0;  // photos in the tablet's cart
  // Each change to the folders is followed by settling them, so the listing is
  // kept again; any other leaves the kept listing as it was, and only the key
  // of its cards can tell the change.
  struct Change {
    const char* what;
    bool folder;  // changes the session's folders
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"nothing yet", false, [] {}},
      {"a photo added last", true, [&] { Photo("S1", "IMG_0013.jpg", 13); }},
      {"a photo added first", true, [&] { Photo("S1", "IMG_0000.jpg", 14); }},
      {"a photo removed", true, [&] { fs::remove(Session("S1") + "/IMG_0005.jpg"); }},
      {"a photo renamed", true, [&] { fs::rename(Session("S1") + "/IMG_0006.jpg", Session("S1") + "/IMG_0106.jpg"); }},
      {"a name that needs escaping", true, [&] { Photo("S1", "A&B \"<c>\" ë.jpg", 15); }},
      {"an empty subfolder added", true, [&] { fs::create_directories(Session("S1") + "/Extra"); }},
      {"the default logo changed", false, [&] { ChangeSettings([](auto& s) { s.DefaultLogo = "brand.png"; }); }},
      {"the subfolder's first photo", true, [&] { Photo("S1/Extra", "X_1.jpg", 16); }},
      {"a watermark image, the event without", false,
       [&] { ChangeSettings([](auto& s) { s.LogoPage = "mark.png"; }); }},
      {"the event's watermark on", false, [&] { ChangeEvent([](auto& e) { e.Watermark = true; }); }},
      {"the watermark image changed", false, [&] { ChangeSettings([](auto& s) { s.LogoPage = "mark 2.png"; }); }},
      {"the whole-session price changed", false, [&] { ChangeSettings([](auto& s) { s.BuyRoundPrice = 30; }); }},
      {"the currency changed", false, [&] { ChangeSettings([](auto& s) { s.CurrencySymbol = "€"; }); }},
      {"the whole-session offer off", false, [&] { ChangeSettings([](auto& s) { s.BuyRoundEnabled = false; }); }},
      {"the cart off: favourites", false, [&] { ChangeEvent([](auto& e) { e.DisableCart = true; }); }},
      {"the cart on again", false, [&] { ChangeEvent([](auto& e) { e.DisableCart = false; }); }},
      {"the event's watermark off", false, [&] { ChangeEvent([](auto& e) { e.Watermark = false; }); }},
      {"another event opened", false,
       [&] {
         models::Event e = ActiveEvent("Other", originals, orders);
         e.Watermark = true;
         BRL_ASSERT_OK(reg.Events->CreateActive(e, [](const models::Event&) { return std::nullopt; }));
       }},
      {"a photo in the tablet's cart", false,
       [&] {
         auto r = tab.Add("S1", "IMG_0001.jpg", "Ann");
         ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message());
         cart = 1;
       }},
      {"the session emptied of photos", true,
       [&] {
         for (const auto& e : fs::directory_iterator(Session("S1")))
           if (e.is_regular_file()) fs::remove(e.path());
       }},
  };
  SettleSession("S1");
  uint64_t serial = (*kept.ScanDirectory(paths.OneClickUpload, "S1"))->Serial;
  for (const auto& c : changes) {
    c.apply();
    if (HasFatalFailure()) return;
    if (c.folder) SettleSession("S1");
    const uint64_t now = (*kept.ScanDirectory(paths.OneClickUpload, "S1"))->Serial;
    EXPECT_EQ(now != serial, c.folder) << c.what << ": the listing was read anew, or not, against the change";
    serial = now;
    const uint64_t hitsBefore = cards->CountsForTesting().Hits;
    // The first request keeps nothing, the second keeps its drawing, the third answers from it.
    for (int round = 0; round < 3; ++round) {
      const std::string fresh = Fresh("S1", cart);
      ASSERT_FALSE(fresh.empty()) << c.what;
      auto r = tab.Do("GET", "/gallery?path=S1", "", std::string(kHX));
      ASSERT_TRUE(r && r->status == 200) << c.what;
      EXPECT_EQ(r->body, fresh) << c.what << ", request " << round + 1;
      EXPECT_EQ(Page(kept, "S1", cart, cards), fresh) << c.what << ", drawing " << round + 1;
    }
    EXPECT_GT(cards->CountsForTesting().Hits, hitsBefore) << c.what << ": no page was drawn from kept cards";
  }
}

// A listing of a single visit keeps nothing; the kept drawings stay within
// their count and their bytes, each charged its own text; a drawing larger
// than the whole bound serves its own page only.
TEST_F(GalleryCardsTest, DrawingsAreKeptFromTheSecondRequestWithinTheirBounds) {
  for (const char* s : {"S3", "S4", "S5"})
    for (int i = 0; i < 40; ++i) Photo(s, fmt::format("P_{:03d}.jpg", i), i);
  for (const char* s : {"S1", "S2", "S3", "S4", "S5"}) SettleSession(s);
  repo::GalleryRepo repo;
  // Room for two of the 40-photo sessions, by the bytes of one drawn here.
  auto probe = std::make_shared<GalleryCards>();
  Page(repo, "S3", 0, probe);
  Page(repo, "S3", 0, probe);
  const size_t one = probe->CountsForTesting().Bytes;
  ASSERT_GT(one, 0u);

  auto cards = std::make_shared<GalleryCards>(GalleryCards::Limits{.Entries = 3, .Bytes = 2 * one + one / 2});
  auto visit = [&](const char* s) {
    const std::string page = Page(repo, s, 0, cards);
    EXPECT_EQ(page, Fresh(s, 0)) << s;
    return cards->CountsForTesting();
  };
  EXPECT_EQ(visit("S3").Entries, 0u);  // one visit
  EXPECT_EQ(visit("S3").Entries, 1u);
  EXPECT_EQ(visit("S3").Hits, 1u);
  visit("S4");
  auto two = visit("S4");
  EXPECT_EQ(two.Entries, 2u);
  EXPECT_EQ(two.Bytes, 2 * one);
  // A third of the same size goes past the bytes: the one asked for least lately goes.
  visit("S3");
  visit("S5");
  auto bytes = visit("S5");
  EXPECT_EQ(bytes.Entries, 2u);
  EXPECT_LE(bytes.Bytes, 2 * one + one / 2);
  const uint64_t hits = bytes.Hits;
  EXPECT_EQ(visit("S3").Hits, hits + 1);  // kept
  EXPECT_EQ(visit("S4").Hits, hits + 1);  // gone: asked for again once
  // By count: three small sessions fill it.
  auto few = std::make_shared<GalleryCards>(GalleryCards::Limits{.Entries = 2});
  for (const char* s : {"S1", "S2", "S1", "S2", "S3", "S3"}) Page(repo, s, 0, few);
  EXPECT_EQ(few->CountsForTesting().Entries, 2u);
  EXPECT_EQ(Page(repo, "S1", 0, few), Fresh("S1", 0));
  // Larger than the whole bound: never kept.
  auto small = std::make_shared<GalleryCards>(GalleryCards::Limits{.Bytes = one / 2});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Page(repo, "S3", 0, small), Fresh("S3", 0));
  EXPECT_EQ(small->CountsForTesting().Entries, 0u);
  EXPECT_EQ(small->CountsForTesting().Bytes, 0u);
}

// While one request draws a listing's cards the others wait for that
// drawing rather than draw their own; a drawing that fails leaves the next
// request to draw.
TEST_F(GalleryCardsTest, OneRequestDrawsTheOthersWaitForIt) {
  GalleryCards cards;
  const GalleryCards::Key key{7, "", ""};
  auto none = [] { return std::optional<GalleryCards::Drawing>(); };
  EXPECT_EQ(cards.Get(key, none), nullptr);  // asked once
  // Asked again, and the drawing fails: nothing kept, and the next request asks anew.
  EXPECT_EQ(cards.Get(key, [] { return std::optional<GalleryCards::Drawing>(); }), nullptr);
  EXPECT_EQ(cards.CountsForTesting().Entries, 0u);
  EXPECT_EQ(cards.Get(key, none), nullptr);

  std::atomic<int> draws{0};
  std::atomic<bool> release{false};
  std::vector<std::shared_ptr<const GalleryCards::Drawing>> got(5);
  std::vector<std::thread> ts;
  ts.emplace_back([&] {
    got[0] = cards.Get(key, [&] {
      ++draws;
      while (!release) std::this_thread::yield();
      auto text = tpl::Drawn::Draw(tpl::Html(), [](tpl::Html& h) { h << "cards"; });
      return std::optional<GalleryCards::Drawing>(GalleryCards::Drawing{*text, *text});
    });
  });
  while (draws == 0) std::this_thread::yield();
  for (size_t i = 1; i < got.size(); ++i)
    ts.emplace_back([&, i] {
      got[i] = cards.Get(key, [&] {
        ++draws;
        return std::optional<GalleryCards::Drawing>();
      });
    });
  // The four others asleep until the first's drawing ends.
  EXPECT_TRUE(WaitUntil([&] { return cards.CountsForTesting().Waiting == got.size() - 1; }));
  release = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(draws, 1);
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Grid.view(), "cards");
    EXPECT_EQ(g.get(), got[0].get());
  }
}

}  // namespace
}  // namespace brl::testing
