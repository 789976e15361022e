// Fulfilment folders on real folders: originals that differ from the gallery
// copies, clashing names, unsafe sources, links, merges and favourites exports.
#include "services/fulfilment.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imaging/make_images.h"
#include "repo/fixture.h"
#include "repo/registry.h"
#include "support/active_event.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/sync_trace.h"

namespace brl {
namespace {

namespace fs = std::filesystem;
using models::OrderItem;

// An unreadable or missing file gives an empty string here, not an error, so a failed write in
// Image shows up as empty expected bytes. Binary mode keeps the comparison byte for byte.
std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below root, relative, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  // A missing root gives the same empty map as an empty folder, and folders without files leave no
  // entry. Links to directories are not entered, because the iterator doesn't follow them by
  // default. The map sorts by relative path, so callers may compare the order of the names too.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadAll(e.path().string());
  return out;
}

// Src is the path below the images location and ImgName is the name looked for when nothing lies
// at that path. Tests let the two disagree with the disk on purpose to reach the search by name.
OrderItem Photo(std::string src, std::string name, std::string size = "6x4") {
  OrderItem it;
  it.Src = std::move(src);
  it.ImgName = std::move(name);
  it.Event = "S";
  it.Size = std::move(size);
  return it;
}

// A line for a whole session: Src names a folder instead of a file, and Size holds kBuyYourRound
// in place of a print size. ImgName has to be built from it.Src, since src has already been moved
// from.
OrderItem Round(std::string src) {
  OrderItem it;
  it.Src = std::move(src);
  it.Size = std::string(models::kBuyYourRound);
  it.ImgName = "Entire Round - " + it.Src;
  it.Price = 25;
  return it;
}

// Each test gets its own database and three folders below dir_: event/originals, event/orders and
// gallery. Originals and orders are known to the code through the active event, while the gallery
// path is passed in with each call. Images written with different shades tell by their bytes which
// of several files with one name was copied.
class FulfilmentTest : public testing::DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    reg_ = repo::NewRegistry(db_);
    originals_ = dir_ + "/event/originals";
    orders_ = dir_ + "/event/orders";
    gallery_ = dir_ + "/gallery";
    fs::create_directories(originals_);
    fs::create_directories(orders_);
    fs::create_directories(gallery_);
    // The capture is shared between the fixture and the logger, so tests can read the records
    // while the services go on writing to it. Debug level lets low-level lines through as well,
    // which matters to the tests that expect no line, or exactly one.
    log_ = std::make_shared<testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{log_}, true,
                                                         logging::Level::Debug));
    BRL_ASSERT_OK(reg_.Events->Create(testing::ActiveEvent("Gala", originals_, orders_)));
  }

  // A real JPEG whose colour makes its bytes its own.
  std::string Image(const std::string& path, uint8_t shade) {
    // The shade sets all three channels, so 10 gives the colour 10, 245, 5 and another shade gives
    // other bytes. The stream is a temporary that closes at the end of its statement, so ReadAll
    // then sees the whole file. An existing file at the path is overwritten.
    fs::create_directories(fs::path(path).parent_path());
    auto bytes = testimg::JPEG(8, 8, testimg::Solid(shade, 255 - shade, shade / 2));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ReadAll(path);
  }
  std::string Order(const std::string& name, const std::vector<OrderItem>& items) {
    // The counter makes the numbers unique and predictable: a test's first order ends in
    // -1765000000100 and its second in -1765000000101. The merge test spells out that second
    // number in an expected file name, so making another order before it would break that test.
    std::string number = name + "-1765000000" + std::to_string(100 + orders_made_++);
    BRL_EXPECT_OK(reg_.Orders->GetOrCreateCartOrder(number, name));
    for (const auto& it : items) EXPECT_TRUE(reg_.Orders->AddToCart(number, it));
    return number;
  }
  std::string FolderOf(const std::string& name, const std::string& number) {
    // Works out the path without creating anything. The name must be the one given to Order, or
    // the path points to a folder that the service never uses.
    return orders_ + "/" + services::orderFolderName(name, number);
  }
  // The records of the capture with that message.
  std::vector<nlohmann::json> Logged(const std::string& msg) {
    std::vector<nlohmann::json> out;
    for (const auto& l : log_->Lines()) {
      // With exceptions turned off, a line that isn't JSON parses to a discarded value, which is
      // not an object and is skipped.
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("msg", "") == msg) out.push_back(j);
    }
    return out;
  }
  std::vector<std::string> Keys(const nlohmann::json& rec) {
    std::vector<std::string> k;
    // The four fields common to log records are left out, so a test can pin the exact set of
    // fields a message adds; an extra or renamed field fails it.
    for (auto& [key, v] : rec.items())
      if (key != "time" && key != "level" && key != "source" && key != "msg") k.push_back(key);
    std::sort(k.begin(), k.end());
    return k;
  }

  repo::Registry reg_;
  std::string originals_, orders_, gallery_;
  std::shared_ptr<testing::LogCapture> log_;
  // GoogleTest builds a new fixture for each test, so the numbering starts again at 100 whichever
  // tests ran before.
  int orders_made_ = 0;
};

// What Windows file systems refuse never reaches a folder's name; the order
// keeps its name as typed.
TEST(PortableNames, ForbiddenCharactersAndTrailingDotsAndBlanks) {
  struct Case {
    std::string name, number, folder;
  };
  // Each refused character becomes one underscore and none are dropped or merged, so the closing
  // "*?" of the first name turns into two. Trailing dots and blanks count only at the end of the
  // whole folder name, which is the end of the number: "M-1 . " loses three characters to
  // underscores, while the dots inside "Inner. dots . stay" remain. The name with a NUL needs its
  // length of 6, as a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"Ann: the *best*?", "Ann-1", "Ann_ the _best__ Ann-1"},
      {"\"Quoted\" <tag>", "Q-1", "_Quoted_ _tag_ Q-1"},
      {"Pipe|Name", "P|1", "Pipe_Name P_1"},
      {"Tab\tand\nline", "T-1", "Tab_and_line T-1"},
      {std::string("Nul\0in", 6), "N-1", "Nul_in N-1"},
      {"Bell\x07\x1f", "B-1", "Bell__ B-1"},
      {"Dots", "D-1...", "Dots D-1___"},
      {"Blanks", "B-2  ", "Blanks B-2__"},
      {"Mixed", "M-1 . ", "Mixed M-1___"},
      {"Inner. dots . stay", "I-1", "Inner. dots . stay I-1"},
      {"Zoë", "Zoë-1", "Zoë Zoë-1"},
      {"A/B\\C", "x", "A_B_C x"},
  };
  for (const auto& c : cases) EXPECT_EQ(services::orderFolderName(c.name, c.number), c.folder) << c.name;
  // The same rule holds for a file name on its own, where a dot is replaced at the very end but
  // not before the extension.
  EXPECT_EQ(services::PortableName("IMG:0001?.jpg"), "IMG_0001_.jpg");
  EXPECT_EQ(services::PortableName("photo.jpg."), "photo.jpg_");
  EXPECT_EQ(services::PortableName("plain.jpg"), "plain.jpg");
}

// Both kinds of slash are replaced in the name and in the number, so joining the result to the
// orders location adds exactly one path level.
TEST_F(FulfilmentTest, FolderNameIsOneElement) {
  EXPECT_EQ(services::orderFolderName("A/B", "A/B-1765000000000"), "A_B A_B-1765000000000");
  EXPECT_EQ(services::orderFolderName("C\\D", "x"), "C_D x");
  EXPECT_EQ(services::orderFolderName("Zoë", "Zoë-1"), "Zoë Zoë-1");
  // Names of many long characters still make one folder name of at most 255
  // bytes, cut between characters, ending with the number's time.
  for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\xB7"}) {
    // One hundred characters of 2, 3 or 4 bytes make a name of 200, 300 or 400 bytes. Name, blank
    // and number together come to 415, 615 or 815 bytes, so all three have to be shortened, and
    // the 14 bytes of the time at the end must survive.
    std::string name;
    for (int i = 0; i < 100; ++i) name += ch;
    const std::string number = name + "-1765000000000";
    const std::string folder = services::orderFolderName(name, number);
    EXPECT_LE(folder.size(), 255u) << ch;
    EXPECT_TRUE(folder.ends_with("-1765000000000")) << folder;
    EXPECT_TRUE(folder.starts_with(ch + ch)) << folder;
    // Whole characters only: every lead byte has all its continuation bytes.
    for (size_t i = 0; i < folder.size();) {
      const auto c = static_cast<unsigned char>(folder[i]);
      // The lead byte tells the length of a UTF-8 character: 0xE2 lies between 0xE0 and 0xF0, so
      // it starts one of 3 bytes. The walk fails if a step lands on a continuation byte (top bits
      // 10) or if the last character would run past the end.
      const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ASSERT_NE(c & 0xC0, 0x80) << ch << ": cut inside a character at " << i;
      ASSERT_LE(i + len, folder.size()) << ch;
      i += len;
    }
    EXPECT_EQ(folder, services::orderFolderName(name, number)) << "the same every time";
    // And the folder is really made.
    EXPECT_TRUE(fs::create_directory(dir_ + "/" + folder)) << folder;
  }
}

// The first line's Src exists below the originals and is taken directly. Nothing lies at Session
// 1/IMG_0002.jpg, so the second is found by its name in Deep/Other. The gallery copy has another
// shade, so using it in place of the original would change the bytes and fail the test.
TEST_F(FulfilmentTest, DirectHitAndNameFoundElsewhere) {
  std::string a = Image(originals_ + "/Session 1/IMG_0001.jpg", 10);
  std::string b = Image(originals_ + "/Deep/Other/IMG_0002.jpg", 20);
  Image(gallery_ + "/Session 1/IMG_0001.jpg", 99);  // the gallery copy differs
  std::string n = Order(
      "Smith", {Photo("Session 1/IMG_0001.jpg", "IMG_0001.jpg"), Photo("Session 1/IMG_0002.jpg", "IMG_0002.jpg")});
  services::CreateOrderFolder(n, reg_, gallery_);
  auto tree = Tree(FolderOf("Smith", n));
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree["IMG_0001.jpg"], a);
  EXPECT_EQ(tree["IMG_0002.jpg"], b);
  auto fin = Logged("finished processing order folder");
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(Keys(fin[0]), (std::vector<std::string>{"dest_dir", "files_copied", "order_number"}));
  EXPECT_EQ(fin[0]["files_copied"], 2);
  EXPECT_EQ(fin[0]["level"], "INFO");
}

// Three kinds of clash. The two DUP.jpg candidates are identical, so one copy under the plain name
// is enough. The two IMG_0001.jpg differ and Src fits neither, so both are delivered with their
// parent folder in front. The x.jpg lines hit directly: the first keeps the name, the second
// differs and becomes P2_x.jpg, and the repeated third adds no file.
TEST_F(FulfilmentTest, DuplicateNames) {
  std::string same = Image(originals_ + "/Copy 1/DUP.jpg", 30);
  fs::create_directories(originals_ + "/Copy 2");
  fs::copy_file(originals_ + "/Copy 1/DUP.jpg", originals_ + "/Copy 2/DUP.jpg");
  std::string camA = Image(originals_ + "/Cam A/IMG_0001.jpg", 40);
  std::string camB = Image(originals_ + "/Cam B/IMG_0001.jpg", 50);
  std::string x1 = Image(originals_ + "/P1/x.jpg", 60);
  std::string x2 = Image(originals_ + "/P2/x.jpg", 70);
  std::string n = Order("Lee", {Photo("Gone/DUP.jpg", "DUP.jpg"), Photo("Session/IMG_0001.jpg", "IMG_0001.jpg"),
                                Photo("P1/x.jpg", "x.jpg"), Photo("P2/x.jpg", "x.jpg"), Photo("P1/x.jpg", "x.jpg")});
  services::CreateOrderFolder(n, reg_, gallery_);
  auto tree = Tree(FolderOf("Lee", n));
  std::map<std::string, std::string> want = {
      {"DUP.jpg", same}, {"Cam A_IMG_0001.jpg", camA}, {"Cam B_IMG_0001.jpg", camB}, {"x.jpg", x1}, {"P2_x.jpg", x2}};
  EXPECT_EQ(tree, want);
  auto dis = Logged("duplicate image filename found across different folders; disambiguating by parent folder");
  // One warning, for IMG_0001.jpg. Identical candidates and clashes between direct hits are
  // settled without it.
  ASSERT_EQ(dis.size(), 1u);
  EXPECT_EQ(Keys(dis[0]), (std::vector<std::string>{"candidates_count", "images_location", "img_name"}));
  EXPECT_EQ(dis[0]["level"], "WARN");
}

TEST_F(FulfilmentTest, RelativeSrcPicksOneOfDifferentFiles) {
  // Nothing lies at Ring/IMG_5.jpg directly below the originals, but one of the two candidates has
  // a path ending in it. That one is taken alone and under its plain name, with no copy of the
  // other.
  std::string mine = Image(originals_ + "/Day/Ring/IMG_5.jpg", 80);
  Image(originals_ + "/Day/Other/IMG_5.jpg", 81);
  std::string n = Order("Ray", {Photo("Ring/IMG_5.jpg", "IMG_5.jpg")});
  services::CreateOrderFolder(n, reg_, gallery_);
  EXPECT_EQ(Tree(FolderOf("Ray", n)), (std::map<std::string, std::string>{{"IMG_5.jpg", mine}}));
}

TEST_F(FulfilmentTest, BuyAllKeepsBothOfAClash) {
  std::string a = Image(originals_ + "/Session A/IMG_1.jpg", 90);
  std::string a2 = Image(originals_ + "/Session A/sub/IMG_2.png", 91);
  std::string b = Image(originals_ + "/Session B/IMG_1.jpg", 92);
  std::string paid = Image(originals_ + "/Session C/IMG_1.jpg", 93);
  // The single photo goes to the top of the order folder and rounds go to "Buy all", so Session
  // C's IMG_1.jpg doesn't clash with the rounds. Within "Buy all" subfolders are flattened, which
  // puts sub/IMG_2.png beside the rest, and Session B's different IMG_1.jpg gets its session's
  // name in front because Session A's already holds the plain one.
  std::string n = Order("Kim", {Photo("Session C/IMG_1.jpg", "IMG_1.jpg"), Round("Session A"), Round("Session B")});
  services::CreateOrderFolder(n, reg_, gallery_);
  std::map<std::string, std::string> want = {
      {"IMG_1.jpg", paid}, {"Buy all/IMG_1.jpg", a}, {"Buy all/IMG_2.png", a2}, {"Buy all/Session B_IMG_1.jpg", b}};
  EXPECT_EQ(Tree(FolderOf("Kim", n)), want);
}

TEST_F(FulfilmentTest, RoundFromGalleryUsesOriginalsByName) {
  // The originals have no Session G folder, so the gallery's folder supplies the list of photos.
  // G1.jpg is then found by name under Camera and its original is copied, not the gallery's
  // version. G2.jpg has no original, so the gallery file itself is delivered and logged once.
  std::string orig = Image(originals_ + "/Camera/G1.jpg", 100);
  std::string galOnly = Image(gallery_ + "/Session G/G2.jpg", 101);
  Image(gallery_ + "/Session G/G1.jpg", 102);
  std::string n = Order("Ann", {Round("Session G")});
  services::CreateOrderFolder(n, reg_, gallery_);
  std::map<std::string, std::string> want = {{"Buy all/G1.jpg", orig}, {"Buy all/G2.jpg", galOnly}};
  EXPECT_EQ(Tree(FolderOf("Ann", n)), want);
  auto fb = Logged("original not found for round image; copying from gallery cache");
  ASSERT_EQ(fb.size(), 1u);
  EXPECT_EQ(Keys(fb[0]), (std::vector<std::string>{"gallery_src", "img_name"}));
}

// A whole session counts the photos no file was written for: a failed original
// is lost unless the gallery pass writes its gallery copy. A folder in a
// photo's place makes every copy to it fail, for root too.
TEST_F(FulfilmentTest, RoundFolderCountsPhotosNotCopied) {
  // In R1 one original is written, so the gallery is not needed and b.jpg counts as the one
  // failure. In R2 a.jpg fails from the originals and again from the gallery but is counted once,
  // and b.jpg is written. R3 has no originals at all, and taking both photos from the gallery is
  // no failure.
  struct Case {
    std::string session;
    std::vector<std::string> originals, gallery, blocked;
    int failed;
    std::vector<std::string> written;
  } cases[] = {
      {"R1", {"a.jpg", "b.jpg"}, {}, {"b.jpg"}, 1, {"a.jpg"}},
      // Every original fails, so the gallery pass runs; b's gallery copy stands in.
      {"R2", {"a.jpg"}, {"a.jpg", "b.jpg"}, {"a.jpg"}, 1, {"b.jpg"}},
      {"R3", {}, {"a.jpg", "b.jpg"}, {}, 0, {"a.jpg", "b.jpg"}},
  };
  uint8_t shade = 160;
  for (const auto& c : cases) {
    for (const auto& f : c.originals) Image(originals_ + "/" + c.session + "/" + f, shade++);
    for (const auto& f : c.gallery) Image(gallery_ + "/" + c.session + "/" + f, shade++);
    std::string n = Order(c.session, {Round(c.session)});
    // The blocking folders must be there before the order folder is written. Tree lists regular
    // files only, so they don't appear among the written names below.
    for (const auto& b : c.blocked) fs::create_directories(FolderOf(c.session, n) + "/Buy all/" + b);
    EXPECT_EQ(services::CreateOrderFolder(n, reg_, gallery_), c.failed) << c.session;
    std::vector<std::string> written;
    for (const auto& [rel, bytes] : Tree(FolderOf(c.session, n))) written.push_back(fs::path(rel).filename());
    EXPECT_EQ(written, c.written) << c.session;
  }
}

TEST_F(FulfilmentTest, UnsafeSourcesWriteNothingOutside) {
  // Files outside the images location that a climbing source could reach.
  Image(dir_ + "/event/x", 110);
  // From the originals folder, ../x leads to event/x and ../../x to this file. Both targets really
  // exist, so a source that climbed out would find something to copy and the test would notice.
  Image(dir_ + "/x", 111);
  Image(originals_ + "/a/b", 112);
  std::string inside = Image(originals_ + "/S/ok.jpg", 113);
  // The name "a/b" matches a real file below the originals, yet the third photo is still delivered
  // as ok.jpg, after its source. The round "../event" would reach the event folder if it were
  // joined to the gallery path, and the "." and empty rounds would stand for a whole root; none of
  // them may add a file.
  std::string n = Order("../..", {Photo("../../x", "x"), Photo("../x", "../../escape.jpg"), Photo("S/ok.jpg", "a/b"),
                                  Photo("/etc/hostname", "hostname"), Round("."), Round("../event"), Round("")});
  // Taken after all the images are written, so any later difference comes from CreateOrderFolder.
  // It covers the whole event folder, which is where ../../escape.jpg would land when joined to
  // the order's folder.
  auto before = Tree(dir_ + "/event");
  services::CreateOrderFolder(n, reg_, gallery_);
  auto after = Tree(dir_ + "/event");
  std::string folder = services::orderFolderName("../..", n);
  EXPECT_EQ(folder.find('/'), std::string::npos);
  // Only the order's own folder gained files: the one line whose source is inside.
  for (const auto& [rel, bytes] : after) {
    if (before.contains(rel)) continue;
    EXPECT_EQ(rel.rfind("orders/" + folder + "/", 0), 0u) << rel;
  }
  EXPECT_EQ(Tree(orders_ + "/" + folder), (std::map<std::string, std::string>{{"ok.jpg", inside}}));
}

TEST_F(FulfilmentTest, LinksAreNotFollowedAndLoopsEnd) {
  std::string a = Image(originals_ + "/S/IMG_L.jpg", 120);
  // This link leads back to a folder above itself, so a search that followed it would go round in
  // a circle. The two links made below lead out of the originals, one to a folder and one to a
  // file, and neither may deliver SECRET.jpg.
  fs::create_directory_symlink(originals_, originals_ + "/S/loop");
  fs::create_directories(dir_ + "/secret");
  Image(dir_ + "/secret/SECRET.jpg", 121);
  fs::create_directory_symlink(dir_ + "/secret", originals_ + "/out");
  fs::create_symlink(dir_ + "/secret/SECRET.jpg", originals_ + "/S/SECRET.jpg");
  std::string n = Order("Loop", {Photo("Nope/IMG_L.jpg", "IMG_L.jpg"), Photo("out/SECRET.jpg", "SECRET.jpg"),
                                 Photo("S/SECRET.jpg", "SECRET.jpg"), Round("loop"), Round("out")});
  services::CreateOrderFolder(n, reg_, gallery_);
  EXPECT_EQ(Tree(FolderOf("Loop", n)), (std::map<std::string, std::string>{{"IMG_L.jpg", a}}));
}

TEST_F(FulfilmentTest, OrderFoldersOffOrNoLocationWriteNothing) {
  Image(originals_ + "/S/a.jpg", 130);
  auto ev = reg_.Events->GetActive();
  ASSERT_TRUE(ev && *ev);
  for (int round = 0; round < 2; ++round) {
    // A fresh copy of the first event in each pass, so the switches of one pass don't carry over.
    // Pass 0 turns order folders off with a location set; pass 1 turns them on with an empty
    // location.
    models::Event e = **ev;
    e.OrderFolders = round == 1;
    e.OrdersLocation = round == 1 ? "" : orders_;
    BRL_ASSERT_OK(reg_.Events->Update(e));
    std::string n = Order("Off", {Photo("S/a.jpg", "a.jpg")});
    // The capture is replaced after the event and order are set up, so the check for no lines
    // concerns CreateOrderFolder alone.
    log_ = std::make_shared<testing::LogCapture>();
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{log_}, true,
                                                         logging::Level::Debug));
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    services::CreateOrderFolder(n, reg_, gallery_);
    EXPECT_TRUE(Tree(orders_).empty());
    // An empty location joined to a folder name could turn into a relative path, which would
    // create the folder in the working directory. Looking at orders_ alone would miss that.
    EXPECT_FALSE(fs::exists(std::string(cwd) + "/" + services::orderFolderName("Off", n)));
    EXPECT_TRUE(log_->Lines().empty()) << log_->Text();
  }
}

TEST_F(FulfilmentTest, MissingOrderAndEventAreLogged) {
  services::CreateOrderFolder("nobody-1", reg_, gallery_);
  auto nf = Logged("order not found for folder creation");
  ASSERT_EQ(nf.size(), 1u);
  EXPECT_EQ(Keys(nf[0]), (std::vector<std::string>{"err", "order_number"}));
  EXPECT_EQ(nf[0]["level"], "ERROR");
  // This order exists, so the lookup that failed for nobody-1 succeeds and the missing event is
  // what stops the work. Clearing the active event earlier would blur which of the two is
  // reported.
  std::string n = Order("Q", {});
  Exec("UPDATE events SET is_active = 0");
  services::CreateOrderFolder(n, reg_, gallery_);
  auto ne = Logged("no active event found for order folder creation");
  ASSERT_EQ(ne.size(), 1u);
  EXPECT_EQ(Keys(ne[0]), (std::vector<std::string>{"err", "order_number"}));
  std::vector<OrderItem> missing = {Photo("S/none.jpg", "none.jpg")};
  // Takes the images location as an argument, so it works here although no event is active any
  // more.
  services::ResolveOrderItems(missing, originals_);
  auto nm = Logged("original image not found under images location");
  ASSERT_EQ(nm.size(), 1u);
  EXPECT_EQ(Keys(nm[0]), (std::vector<std::string>{"images_location", "img_name"}));
}

TEST_F(FulfilmentTest, MergeMovesSecondaryIntoPrimary) {
  std::string a = Image(originals_ + "/S/a.jpg", 140);
  std::string shared = Image(originals_ + "/S/same.jpg", 141);
  std::string p = Order("Pat", {Photo("S/a.jpg", "a.jpg"), Photo("S/same.jpg", "same.jpg")});
  // The slash shows that the number is made portable in the name a clashing file receives: Sam/B
  // becomes Sam_B in a_from_Sam_B-1765000000101.jpg.
  std::string s = Order("Sam/B", {});
  services::CreateOrderFolder(p, reg_, gallery_);
  // The secondary's folder: one identical file, one clashing different file, a subfolder.
  std::string dbDir = FolderOf("Sam/B", s);
  fs::create_directories(dbDir + "/Buy all");
  fs::copy_file(originals_ + "/S/same.jpg", dbDir + "/same.jpg");
  std::string other = Image(dbDir + "/a.jpg", 142);
  std::string round = Image(dbDir + "/Buy all/r.jpg", 143);
  // Not carried over to the primary, and it must not keep the secondary's folder from being
  // removed.
  std::ofstream(dbDir + "/.DS_Store") << "x";
  auto A = reg_.Orders->GetOrder(p);
  auto B = reg_.Orders->GetOrder(s);
  ASSERT_TRUE(A && B);
  BRL_ASSERT_OK(services::MergeOrderFolders(*A, *B, reg_, gallery_));
  std::map<std::string, std::string> want = {
      {"a.jpg", a}, {"same.jpg", shared}, {"a_from_Sam_B-1765000000101.jpg", other}, {"Buy all/r.jpg", round}};
  EXPECT_EQ(Tree(FolderOf("Pat", p)), want);
  EXPECT_FALSE(fs::exists(dbDir));
  // A secondary without a folder only rewrites the primary's.
  BRL_ASSERT_OK(services::MergeOrderFolders(*A, *B, reg_, gallery_));
  EXPECT_EQ(Tree(FolderOf("Pat", p)), want);
}

// Every copy given its name in an order folder was synced before its rename
// and its folder after: a power cut leaves the whole photo or none under the
// name. The combine syncs the primary's folders before the secondary's files go.
TEST_F(FulfilmentTest, CopiesAreSyncedBeforeTheirNamesAndTheirFoldersAfter) {
  std::vector<OrderItem> lines;
  for (int i = 0; i < 4; ++i) {
    Image(originals_ + "/S/p" + std::to_string(i) + ".jpg", static_cast<uint8_t>(30 + i));
    lines.push_back(Photo("S/p" + std::to_string(i) + ".jpg", "p" + std::to_string(i) + ".jpg"));
  }
  Image(originals_ + "/R/r0.jpg", 40);
  Image(originals_ + "/R/r1.jpg", 41);
  lines.push_back(Round("R"));
  std::string p = Order("Pat", lines);
  std::string s = Order("Sam", {});
  const std::string secondary = FolderOf("Sam", s);
  fs::create_directories(secondary + "/Buy all");
  // Neither of these two files belongs to an order line, so the combine has to move them; writing
  // the primary's folder anew from the originals could not bring them back.
  Image(secondary + "/retouched.jpg", 50);  // lives only in the secondary's folder
  Image(secondary + "/Buy all/extra.jpg", 51);

  struct Case {
    std::string what;
    std::function<void()> act;
    std::vector<std::string> named;  // relative to the primary's folder
    int maxSyncs;                    // one a copy, one a folder written into or made
  } cases[] = {
      {"an order folder's copies",
       [&] { services::CreateOrderFolder(p, reg_, gallery_); },
       {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "Buy all/r0.jpg", "Buy all/r1.jpg"},
       6 + 3},
      {"the combine's copies",
       [&] {
         auto A = reg_.Orders->GetOrder(p);
         auto B = reg_.Orders->GetOrder(s);
         // A failed ASSERT inside a lambda leaves the lambda and not the test, so the checks in
         // the loop below still run and report as well.
         ASSERT_TRUE(A && B);
         BRL_ASSERT_OK(services::MergeOrderFolders(*A, *B, reg_, gallery_));
       },
       {"retouched.jpg", "Buy all/extra.jpg", "p0.jpg"},
       2 + 3 + 6 + 3},  // the two moved, then the order's folder written again
  };
  // The cases depend on their order: the combine works on the folder the first case has written.
  const std::string primary = FolderOf("Pat", p);
  for (const auto& c : cases) {
    // A new trace for each case, started before the action, so the sync count and the events
    // belong to that case alone.
    testing::SyncTrace trace;
    c.act();
    for (const auto& n : c.named) {
      EXPECT_TRUE(fs::exists(primary + "/" + n)) << c.what << ": " << n;
      EXPECT_EQ(trace.WholeWhenNamed(primary + "/" + n), "") << c.what;
    }
    // One sync a photo and one a folder, not one a photo for the folder.
    int syncs = 0;
    for (const auto& e : trace.Events()) syncs += e.kind == testing::SyncEvent::Sync;
    // An upper limit: the first case has six copies and three folders, so 9 syncs may pass.
    // Syncing the folder after each photo would go beyond it.
    EXPECT_LE(syncs, c.maxSyncs) << c.what;
  }
  EXPECT_FALSE(fs::exists(secondary));
}

// The combine's secondary files go only once the primary's folders that took
// them are synced.
TEST_F(FulfilmentTest, TheCombineSyncsThePrimaryBeforeItRemovesTheSecondary) {
  // Neither order has lines and no folder is written for the primary beforehand, so everything
  // found in it afterwards came from the secondary.
  std::string p = Order("Pia", {});
  std::string s = Order("Sol", {});
  const std::string secondary = FolderOf("Sol", s), primary = FolderOf("Pia", p);
  fs::create_directories(secondary + "/Buy all");
  Image(secondary + "/only-here.jpg", 60);
  Image(secondary + "/Buy all/deep.jpg", 61);
  auto A = reg_.Orders->GetOrder(p);
  auto B = reg_.Orders->GetOrder(s);
  ASSERT_TRUE(A && B);
  testing::SyncTrace trace;
  BRL_ASSERT_OK(services::MergeOrderFolders(*A, *B, reg_, gallery_));
  ASSERT_FALSE(fs::exists(secondary));
  // Stays at -1 when no removal below the secondary is found, and the loop ends at the first one.
  // The check for 0 or more must come before the comparisons, which would mean nothing without a
  // removal.
  long firstRemoval = -1;
  const auto ev = trace.Events();
  for (size_t i = 0; i < ev.size() && firstRemoval < 0; ++i)
    if (ev[i].kind == testing::SyncEvent::Remove && ev[i].path.starts_with(testing::SyncTrace::Real(secondary)))
      firstRemoval = static_cast<long>(i);
  ASSERT_GE(firstRemoval, 0) << "the secondary's files were removed";
  for (const std::string& dir : {primary, primary + "/Buy all"}) {
    long synced = trace.Find(testing::SyncEvent::Sync, dir);
    // Find's position must be checked on its own, because a negative "not found" would also count
    // as less than firstRemoval and let a folder that was never synced pass.
    EXPECT_GE(synced, 0) << dir;
    EXPECT_LT(synced, firstRemoval) << dir << " synced before the secondary's files go";
  }
  EXPECT_EQ(trace.WholeWhenNamed(primary + "/only-here.jpg"), "");
  EXPECT_EQ(trace.WholeWhenNamed(primary + "/Buy all/deep.jpg"), "");
}

// Processed orders whose originals are gone (the cards wiped) while their
// photos are in their folders: the start-up mend counts nothing as lacking,
// logs one line, and counts only the photos truly absent.
TEST_F(FulfilmentTest, TheStartUpMendOverGoneOriginalsLogsOneSummary) {
  std::vector<std::string> numbers;
  // Six orders under one name, each with five photos and a round, so the folders differ by their
  // numbers alone. The shades o * 10 + i run from 0 to 54 without a repeat. The round's image goes
  // to the gallery too, with the same bytes, and stays there when the originals are removed.
  for (int o = 0; o < 6; ++o) {
    std::vector<OrderItem> lines;
    for (int i = 0; i < 5; ++i) {
      std::string name = fmt::format("o{}_{}.jpg", o, i);
      Image(originals_ + "/S/" + name, static_cast<uint8_t>(o * 10 + i));
      lines.push_back(Photo("S/" + name, name));
    }
    Image(originals_ + "/R" + std::to_string(o) + "/round.jpg", static_cast<uint8_t>(200 + o));
    Image(gallery_ + "/R" + std::to_string(o) + "/round.jpg", static_cast<uint8_t>(200 + o));
    lines.push_back(Round("R" + std::to_string(o)));
    numbers.push_back(Order("Ann", lines));
    services::CreateOrderFolder(numbers.back(), reg_, gallery_);
    BRL_ASSERT_OK(reg_.Orders->MarkProcessed(numbers.back()));
  }
  // The start-up mend looks at the active event's orders.
  Exec("UPDATE order_data SET event_id = (SELECT id FROM events WHERE is_active = 1)");
  fs::remove_all(originals_);
  // The location itself is made again, empty, so the mend meets a folder without photos and not a
  // missing one.
  fs::create_directories(originals_);
  // One photo truly gone from one order's folder.
  fs::remove(FolderOf("Ann", numbers[2]) + "/o2_3.jpg");

  struct Case {
    std::string what;
    int ordersLacking, photosMissing;
  } cases[] = {{"one photo gone", 1, 1}, {"nothing gone", 0, 0}};
  for (const auto& c : cases) {
    // The capture already holds the lines from writing the six folders. Counting from here keeps
    // the message search and the one-line check to what this mend logs.
    const size_t before = log_->Lines().size();
    services::MendActiveOrderFolders(reg_, gallery_);
    const auto lines = log_->Lines();
    std::vector<nlohmann::json> summary;
    std::string text;
    for (size_t i = before; i < lines.size(); ++i) {
      text += lines[i];
      auto j = nlohmann::json::parse(lines[i], nullptr, false);
      if (j.is_object() && j.value("msg", "") == "checked order folders at start-up") summary.push_back(j);
    }
    ASSERT_EQ(summary.size(), 1u) << c.what;
    EXPECT_EQ(summary[0]["orders"], 6) << c.what;
    EXPECT_EQ(summary[0]["orders_lacking"], c.ordersLacking) << c.what;
    EXPECT_EQ(summary[0]["photos_missing"], c.photosMissing) << c.what;
    EXPECT_EQ(summary[0]["level"], c.photosMissing > 0 ? "WARN" : "INFO") << c.what;
    EXPECT_EQ(lines.size() - before, 1u) << c.what << ": one line, not one a photo:\n" << text;
    // The photo absent stays absent (no original to copy); put back, the next start finds nothing lacking.
    Image(FolderOf("Ann", numbers[2]) + "/o2_3.jpg", 23);
  }
}

TEST_F(FulfilmentTest, FavouritesExport) {
  std::string a = Image(originals_ + "/S/f1.jpg", 150);
  std::string b = Image(originals_ + "/T/f2.jpg", 151);
  std::string c1 = Image(originals_ + "/P1/c.jpg", 152);
  std::string c2 = Image(originals_ + "/P2/c.jpg", 153);
  std::string one = Order("John Doe", {Photo("S/f1.jpg", "f1.jpg"), Photo("X/f2.jpg", "f2.jpg")});
  // The two different c.jpg files follow the same naming rule as an order folder. The round adds
  // nothing to the export: f1.jpg from session S is absent from the expected tree.
  std::string two = Order("Zoë", {Photo("P1/c.jpg", "c.jpg"), Photo("P2/c.jpg", "c.jpg"), Round("S")});
  BRL_ASSERT_OK(reg_.Orders->SaveFavourites(one));
  BRL_ASSERT_OK(reg_.Orders->SaveFavourites(two));
  std::string favRoot = dir_ + "/event/favourites";
  auto ev = reg_.Events->GetActive();
  EXPECT_EQ(services::FavouritesRoot(*ev), favRoot);

  BRL_ASSERT_OK(services::ExportFavourite(one, reg_));
  EXPECT_EQ(Tree(favRoot + "/" + services::orderFolderName("John Doe", one)),
            (std::map<std::string, std::string>{{"f1.jpg", a}, {"f2.jpg", b}}));
  BRL_ASSERT_OK(services::ExportAllFavourites(reg_));
  EXPECT_EQ(Tree(favRoot + "/" + services::orderFolderName("Zoë", two)),
            (std::map<std::string, std::string>{{"c.jpg", c1}, {"P2_c.jpg", c2}}));
  auto favs = reg_.Orders->GetFavourites();
  BRL_ASSERT_OK(favs);
  auto listing = services::MarkExportedFavourites(*favs, favRoot);
  EXPECT_EQ(listing.size(), 2u);
  // The Exported flags are set on the list passed in, while the returned listing has one entry for
  // each of the two exported folders.
  for (const auto& f : *favs) EXPECT_TRUE(f.Exported) << f.Number;
  auto fin = Logged("finished exporting favourite");
  // One record from exporting the first order alone and two from exporting all, so a favourite
  // that was already exported is gone through again.
  ASSERT_EQ(fin.size(), 3u);
  EXPECT_EQ(Keys(fin[0]), (std::vector<std::string>{"dest_dir", "files_copied", "order_number"}));

  EXPECT_EQ(services::ExportFavourite("unknown", reg_).error().message(), std::string(kNoRowsMessage));
  models::Event e = **ev;
  // Without a trailing slash the favourites lie beside the orders folder; with one they lie inside
  // it, so the two spellings of a location give different roots.
  e.OrdersLocation = orders_ + "/";
  EXPECT_EQ(services::FavouritesRoot(e), orders_ + "/favourites");
  // With the location empty both exports fail before any copying, and their messages differ: the
  // one for a single order ends in "configured".
  e.OrdersLocation = "";
  BRL_ASSERT_OK(reg_.Events->Update(e));
  EXPECT_EQ(services::ExportFavourite(one, reg_).error().message(),
            "active event not found or has no orders location configured");
  EXPECT_EQ(services::ExportAllFavourites(reg_).error().message(), "active event not found or has no orders location");
  EXPECT_EQ(services::FavouritesRoot(std::nullopt), "");
}

TEST(FulfilmentHelpers, RelativeSrcAndIdentity) {
  // Plain strings that need no files on disk. A candidate matches when its path ends in the
  // source, and the answer counts only if exactly one does: "a/Ring/x.jpg" fits the first alone,
  // whereas "Ring/x.jpg" fits the first and the third and gives nothing.
  std::vector<std::string> c = {"/L/a/Ring/x.jpg", "/L/b/x.jpg", "/L/Ring/x.jpg"};
  EXPECT_EQ(services::resolveByRelativeSrc(c, "a/Ring/x.jpg"), "/L/a/Ring/x.jpg");
  EXPECT_EQ(services::resolveByRelativeSrc(c, "Ring/x.jpg"), std::nullopt);  // two match
  EXPECT_EQ(services::resolveByRelativeSrc(c, ""), std::nullopt);
  EXPECT_EQ(services::resolveByRelativeSrc(c, "b/x.jpg"), "/L/b/x.jpg");
  // Two files that can't be read are not taken as identical, so a failed read never leads to one
  // of them being dropped as a duplicate.
  EXPECT_FALSE(services::filesIdentical({"/nonexistent/a", "/nonexistent/b"}));
}

}  // namespace
}  // namespace brl
