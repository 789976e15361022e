#include "repo/gallery_repo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::GalleryRepo;
namespace fs = std::filesystem;

namespace {

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "img";
    for (const char* f :
         {"Session 1/b.jpg", "Session 1/a.JPG", "Session 1/Sub/c.png", "Session 1/notes.txt", "Session 2/.hidden.jpg",
          "Session 2/Inner/x.jpeg", "Session 3/z.webp", "Empty/", "..x/y.jpg", ".secret/s.jpg", "top.png", "top.webp",
          "readme", "Deep/Leaf Session/d.jpg", "Deep/.hid/h.jpg"})
      Make(f);
  }
  void Make(const std::string& rel) {
    fs::path p = fs::path(root_) / rel;
    if (rel.back() == '/') {
      fs::create_directories(p);
      return;
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // The listing's entries, as the gallery shares them.
  Result<std::vector<GalleryFolder>> Scan(std::string_view root, std::string_view rel) const {
    BRL_ASSIGN_OR_RETURN(auto l, g_.ScanDirectory(root, rel));
    return l->Items;
  }
  std::vector<std::string> Paths(const std::vector<GalleryFolder>& v) {
    std::vector<std::string> out;
    for (const auto& g : v) out.push_back(g.Path);
    return out;
  }
  brl::testing::TempDir tmp_{"gallery"};
  std::string root_;
  GalleryRepo g_;
};

}  // namespace

TEST_F(GalleryTest, RootListing) {
  for (const char* p : {"", ".", "/", "\\", "a/.."}) {
    auto list = Scan(root_, p);
    BRL_ASSERT_OK(list) << p;
    EXPECT_EQ(Paths(*list),
              (std::vector<std::string>{"Deep", "Empty", "Session 1", "Session 2", "Session 3", "top.png", "top.webp"}))
        << p;
  }
  auto list = *Scan(root_, "");
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[2], (GalleryFolder{"Session 1", "Session 1", "Session 1/a.JPG", true}));
  EXPECT_EQ(list[1], (GalleryFolder{"Empty", "Empty", "", true}));
  // A folder whose only image is hidden shows it as its thumbnail.
  EXPECT_EQ(list[3].ThumbnailPath, "Session 2/.hidden.jpg");
  EXPECT_EQ(list[4].ThumbnailPath, "Session 3/z.webp");
  EXPECT_EQ(list[5], (GalleryFolder{"top.png", "top.png", "top.png", false}));
}

TEST_F(GalleryTest, SubfoldersAndSeparators) {
  auto a = Scan(root_, "Session 1\\Sub");
  auto b = Scan(root_, "Session 1/Sub");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(Paths(*a), (std::vector<std::string>{"Session 1/Sub/c.png"}));
  auto s1 = Scan(root_, "x/../Session 1");
  BRL_ASSERT_OK(s1);
  EXPECT_EQ(Paths(*s1), (std::vector<std::string>{"Session 1/Sub", "Session 1/a.JPG", "Session 1/b.jpg"}));
  auto s2 = Scan(root_, "Session 2");
  BRL_ASSERT_OK(s2);
  EXPECT_EQ(Paths(*s2), (std::vector<std::string>{"Session 2/Inner"}));  // the hidden file is left out
  auto rooted = Scan(root_, "/Session 3");
  BRL_ASSERT_OK(rooted);
  EXPECT_EQ(Paths(*rooted), (std::vector<std::string>{"Session 3/z.webp"}));
}

TEST_F(GalleryTest, PathsOutsideTheRootAreRefused) {
  // A folder whose name merely begins with two dots is refused by its text too.
  for (const char* p :
       {"..", "../x", "a/../../x", "..\\img", "Session 1/../../img/Session 1", "..x", "..x/", "..x\\", "a/../..x"}) {
    auto r = Scan(root_, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message(), std::string("invalid path: ") + p);
  }
  // A sibling whose name begins with the root's own name is outside it.
  fs::create_directories(fs::path(root_).parent_path() / "img2/Session");
  std::ofstream(fs::path(root_).parent_path() / "img2/Session/p.jpg") << "x";
  for (const char* p : {"../img2", "../img2/Session", "..\\img2\\Session", "Session 1/../../img2"}) {
    auto r = Scan(root_, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message(), std::string("invalid path: ") + p);
  }
  // An absolute path names a folder below the root, never the folder itself.
  std::string sibling = (fs::path(root_).parent_path() / "img2/Session").string();
  auto abs = Scan(root_, sibling);
  EXPECT_FALSE(abs) << "listed " << sibling;
  fs::create_directories(fs::path(root_) / sibling.substr(1));
  abs = Scan(root_, sibling);
  BRL_ASSERT_OK(abs);
  EXPECT_TRUE(abs->empty());  // the empty folder inside the root, not the sibling's photo
  auto nul = Scan(root_, std::string("Session 1\0x", 11));
  EXPECT_FALSE(nul);
  auto missing = Scan(root_, "No Such");
  EXPECT_FALSE(missing);
}

// Links inside the images folder are held to it by their real path.
TEST_F(GalleryTest, LinkedFolderLeadingOutIsRefused) {
  fs::path outside = fs::path(root_).parent_path() / "outside";
  fs::create_directories(outside / "Private");
  std::ofstream(outside / "p.jpg") << "x";
  fs::create_directory_symlink(outside, fs::path(root_) / "Session 1" / "out");
  fs::create_directory_symlink(root_ + "/Session 1/Sub", fs::path(root_) / "alias");
  struct C {
    std::string path;
    std::vector<std::string> listed;  // empty: refused as outside the root
  };
  const C cases[] = {
      {"Session 1/out", {}},
      {"Session 1\\out\\Private", {}},
      {"/Session 1/out/", {}},
      {"alias", {"alias/c.png"}},  // leads to a folder inside the root
  };
  for (const auto& c : cases) {
    auto r = Scan(root_, c.path);
    if (c.listed.empty()) {
      ASSERT_FALSE(r) << c.path << " listed " << ::testing::PrintToString(Paths(*r));
      EXPECT_EQ(r.error().message(), "path outside root: " + c.path);
    } else {
      BRL_ASSERT_OK(r) << c.path;
      EXPECT_EQ(Paths(*r), c.listed) << c.path;
    }
  }
  // The images folder itself reached through a link is still the root.
  fs::path linkedRoot = fs::path(root_).parent_path() / "linked-img";
  fs::create_directory_symlink(root_, linkedRoot);
  auto r = Scan(linkedRoot.string(), "Session 1/Sub");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(Paths(*r), (std::vector<std::string>{"Session 1/Sub/c.png"}));
  auto out = Scan(linkedRoot.string(), "Session 1/out");
  EXPECT_FALSE(out);
}

TEST_F(GalleryTest, Search) {
  auto r = g_.Search(root_, "SES");
  EXPECT_FALSE(r.Err);
  // Session 1 and 2 have visible subfolders; the leaves below are found.
  EXPECT_EQ(Paths(r.Folders), (std::vector<std::string>{"Deep/Leaf Session", "Session 3"}));
  EXPECT_EQ(r.Folders[0], (GalleryFolder{"Leaf Session", "Deep/Leaf Session", "Deep/Leaf Session/d.jpg", true}));
  auto all = g_.Search(root_, "");
  EXPECT_EQ(Paths(all.Folders),
            (std::vector<std::string>{"Deep/Leaf Session", "Session 1/Sub", "Session 2/Inner", "Session 3"}));
  // A root with images and no subfolder is listed itself as ".".
  auto leaf = g_.Search(root_ + "/Session 3", "sess");
  ASSERT_EQ(leaf.Folders.size(), 1u);
  EXPECT_EQ(leaf.Folders[0], (GalleryFolder{"Session 3", ".", "z.webp", true}));
  auto none = g_.Search(root_ + "/missing", "");
  EXPECT_TRUE(none.Err);
  EXPECT_TRUE(none.Folders.empty());
}

TEST_F(GalleryTest, SearchDoesNotFollowLinks) {
  std::string outside = fs::path(root_).parent_path() / "outside";
  fs::create_directories(outside + "/Linked Session");
  std::ofstream(outside + "/Linked Session/p.jpg") << "x";
  fs::create_directory_symlink(outside, fs::path(root_) / "link");
  auto r = g_.Search(root_, "linked");
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(r.Folders.empty());
}

// Each entry is what the folder listing says it is: a real folder is a
// folder, and a link, to a folder or not, is never one (links are not followed).
TEST_F(GalleryTest, EntriesAreTakenAsTheirOwnKindAndLinksAreNeverFolders) {
  const fs::path kinds = fs::path(root_) / "Kinds";
  Make("Kinds/a.jpg");
  Make("Kinds/Folder.jpg/inside.jpg");
  fs::create_directory_symlink(kinds / "Folder.jpg", kinds / "folder-link.jpg");
  fs::create_symlink(kinds / "a.jpg", kinds / "file-link.png");
  fs::create_directory_symlink(kinds / "Folder.jpg", kinds / "Plain Link");
  ASSERT_EQ(::mkfifo((kinds / "fifo.jpeg").c_str(), 0600), 0);
  auto r = Scan(root_, "Kinds");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(*r, (std::vector<GalleryFolder>{
                    {"Folder.jpg", "Kinds/Folder.jpg", "Kinds/Folder.jpg/inside.jpg", true},
                    {"a.jpg", "Kinds/a.jpg", "Kinds/a.jpg", false},
                    {"fifo.jpeg", "Kinds/fifo.jpeg", "Kinds/fifo.jpeg", false},
                    {"file-link.png", "Kinds/file-link.png", "Kinds/file-link.png", false},
                    {"folder-link.jpg", "Kinds/folder-link.jpg", "Kinds/folder-link.jpg", false},
                }));
  // A folder that cannot be read fails with the system's own words.
  auto missing = Scan(root_, "No Such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + root_ + "/No Such: No such file or directory");
}

namespace {

// The folder last changed an hour ago, long settled: its listing is kept
// until it changes again.
void Settle(const fs::path& dir) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
}

}  // namespace

// A kept listing is answered, the same one, while its folder and subfolders
// stand; after each kind of change the next listing is read anew and is what
// a repository that never listed the folder reads (a change that shows
// nothing, a hidden photo, leaves it as it was).
TEST_F(GalleryTest, AKeptListingFollowsItsFolder) {
  const fs::path s1 = fs::path(root_) / "Session 1";
  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string shows;  // a path of the new listing, or "-" before one that is gone
  };
  const Change changes[] = {
      {"a photo added", [&] { Make("Session 1/c.jpg"); }, "Session 1/c.jpg"},
      {"a photo removed", [&] { fs::remove(s1 / "b.jpg"); }, "-Session 1/b.jpg"},
      {"a photo renamed", [&] { fs::rename(s1 / "a.JPG", s1 / "d.jpg"); }, "Session 1/d.jpg"},
      {"a hidden photo added", [&] { Make("Session 1/.e.jpg"); }, "-Session 1/.e.jpg"},
      {"a subfolder's first photo changed", [&] { Make("Session 1/Sub/a.png"); }, "Session 1/Sub/a.png"},
      {"a subfolder's last photo removed", [&] { fs::remove(s1 / "Sub/a.png"), fs::remove(s1 / "Sub/c.png"); },
       "-Session 1/Sub/c.png"},
      {"a subfolder added", [&] { Make("Session 1/New/n.jpg"); }, "Session 1/New/n.jpg"},
      {"the folder made anew under its name",
       [&] {
         fs::rename(s1, fs::path(root_) / "Aside");
         Make("Session 1/f.jpg");
       },
       "Session 1/f.jpg"},
  };
  auto shown = [](const GalleryFolder& f) { return f.Path + " " + f.ThumbnailPath; };
  auto settle = [&] {
    for (const auto& sub : fs::directory_iterator(s1))
      if (sub.is_directory()) Settle(sub.path());
    Settle(s1);
  };
  for (const auto& c : changes) {
    settle();
    auto kept = g_.ScanDirectory(root_, "Session 1");
    BRL_ASSERT_OK(kept) << c.what;
    auto again = g_.ScanDirectory(root_, "Session 1");
    BRL_ASSERT_OK(again) << c.what;
    EXPECT_EQ(again->get(), kept->get()) << c.what << ": the unchanged folder was read anew";

    c.apply();
    settle();
    auto after = g_.ScanDirectory(root_, "Session 1");
    BRL_ASSERT_OK(after) << c.what;
    // A reading that lists the same keeps the serial, so what was drawn from it still serves.
    EXPECT_EQ((*after)->Serial != (*kept)->Serial, (*after)->Items != (*kept)->Items) << c.what;
    auto fresh = GalleryRepo().ScanDirectory(root_, "Session 1");
    BRL_ASSERT_OK(fresh) << c.what;
    EXPECT_EQ((*after)->Items, (*fresh)->Items) << c.what;
    std::string all;
    for (const auto& f : (*after)->Items) all += shown(f) + "\n";
    if (c.shows.starts_with('-')) EXPECT_EQ(all.find(c.shows.substr(1)), std::string::npos) << c.what << "\n" << all;
    else EXPECT_NE(all.find(c.shows), std::string::npos) << c.what << "\n" << all;
    // Kept again from here on.
    auto next = g_.ScanDirectory(root_, "Session 1");
    BRL_ASSERT_OK(next) << c.what;
    EXPECT_EQ(next->get(), after->get()) << c.what;
  }
}

// A folder that changed too lately for its stamp to tell a later change is
// read on every look: a reading that lists the same answers the listing read
// before, one that differs a listing of its own. The same folder reached by
// another path is listed under that path.
TEST_F(GalleryTest, AListingIsReadAgainWhileItsFolderSettlesAndUnderEachPath) {
  auto a = g_.ScanDirectory(root_, "Session 3");
  auto b = g_.ScanDirectory(root_, "Session 3");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  Make("Session 3/y.jpg");
  auto c = g_.ScanDirectory(root_, "Session 3");
  BRL_ASSERT_OK(c);
  EXPECT_NE((*c)->Serial, (*a)->Serial);
  EXPECT_EQ(Paths((*c)->Items), (std::vector<std::string>{"Session 3/y.jpg", "Session 3/z.webp"}));
  fs::remove(fs::path(root_) / "Session 3/y.jpg");
  auto d = g_.ScanDirectory(root_, "Session 3");
  BRL_ASSERT_OK(d);
  EXPECT_NE((*d)->Serial, (*c)->Serial);
  EXPECT_NE((*d)->Serial, (*a)->Serial);  // the same names as at first, read after another listing
  EXPECT_EQ((*d)->Items, (*a)->Items);

  Settle(fs::path(root_) / "Session 1" / "Sub");
  fs::create_directory_symlink(root_ + "/Session 1/Sub", fs::path(root_) / "alias");
  auto direct = Scan(root_, "Session 1/Sub");
  auto alias = Scan(root_, "alias");
  auto directAgain = Scan(root_, "Session 1/Sub");
  ASSERT_TRUE(direct && alias && directAgain);
  EXPECT_EQ(Paths(*direct), (std::vector<std::string>{"Session 1/Sub/c.png"}));
  EXPECT_EQ(Paths(*alias), (std::vector<std::string>{"alias/c.png"}));
  EXPECT_EQ(*directAgain, *direct);
}

// Past the count of kept listings the one asked for least lately is read
// anew; the latest stay.
TEST_F(GalleryTest, KeptListingsAreBounded) {
  constexpr int kFolders = 1025;
  for (int i = 0; i < kFolders; ++i) Make("Many/F" + std::to_string(i) + "/p.jpg");
  for (int i = 0; i < kFolders; ++i) Settle(fs::path(root_) / "Many" / ("F" + std::to_string(i)));
  auto first = g_.ScanDirectory(root_, "Many/F0");
  BRL_ASSERT_OK(first);
  std::shared_ptr<const GalleryListing> last;
  for (int i = 1; i < kFolders; ++i) {
    auto l = g_.ScanDirectory(root_, "Many/F" + std::to_string(i));
    BRL_ASSERT_OK(l) << i;
    last = *l;
  }
  auto lastAgain = g_.ScanDirectory(root_, "Many/F" + std::to_string(kFolders - 1));
  auto firstAgain = g_.ScanDirectory(root_, "Many/F0");
  ASSERT_TRUE(lastAgain && firstAgain);
  EXPECT_EQ(lastAgain->get(), last.get());
  EXPECT_NE((*firstAgain)->Serial, (*first)->Serial);
  EXPECT_EQ((*firstAgain)->Items, (*first)->Items);
}

namespace brl::models {
inline void PrintTo(const GalleryFolder& g, std::ostream* os) {
  *os << "{" << g.Name << ", " << g.Path << ", " << g.ThumbnailPath << ", " << g.IsDirectory << "}";
}
}  // namespace brl::models
