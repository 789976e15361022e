/*
 * Walks a small real tree and records which paths the visitor is given and in what order. The
 * visitor steers the walk by what it returns: go on, skip a folder, stop without error, or fail.
 * Each test builds its own tree and compares paths relative to the root.
 */
#include "common/walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using namespace brl;
namespace fs = std::filesystem;

namespace {

// root: a.jpg, b/ (c.jpg, d/ (e.jpg)), f/ (g.jpg), a link to a folder, a link to
// a file inside, a link to a file outside.
struct Tree {
  brl::testing::TempDir tmp{"walk"};
  std::string root;
  Tree() {
    root = tmp.path() + "/root";
    for (const char* d : {"root/b/d", "root/f", "outside"}) fs::create_directories(tmp.path() + "/" + d);
    for (const char* f : {"root/a.jpg", "root/b/c.jpg", "root/b/d/e.jpg", "root/f/g.jpg", "outside/x.jpg"})
      std::ofstream(tmp.path() + "/" + f) << "x";
    // These targets are read from the root folder, where the links themselves lie.
    fs::create_symlink("b", root + "/linkdir");
    fs::create_symlink("a.jpg", root + "/linkin.jpg");
    fs::create_symlink("../outside/x.jpg", root + "/linkout.jpg");
  }
  // Dereferences without a check, so the path must lie inside the root. The root itself gives ".".
  std::string Rel(const std::string& p) const { return *paths::RelInside(root, p); }
};

}  // namespace

TEST(WalkTree, NameOrderFolderFirstLinksToFoldersNotFollowed) {
  Tree t;
  std::vector<std::string> seen;
  BRL_ASSERT_OK(files::WalkTree(t.root, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    seen.push_back(t.Rel(p) + (isDir ? "/" : ""));
    return files::WalkStep::Continue;
  }));
  // The link to a file inside is visited like a file. The link to a folder and the link to a file
  // outside are not reported at all.
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a.jpg", "b/", "b/c.jpg", "b/d/", "b/d/e.jpg", "f/", "f/g.jpg",
                                            "linkin.jpg"}));
}

TEST(WalkTree, SkipAndStop) {
  Tree t;
  std::vector<std::string> seen;
  // Skipping "b" leaves out what is below it; stopping at "f" ends the walk with no error.
  BRL_ASSERT_OK(files::WalkTree(t.root, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    seen.push_back(t.Rel(p));
    if (paths::Base(p) == "b") return files::WalkStep::SkipDir;
    if (paths::Base(p) == "f") return files::WalkStep::Stop;
    return files::WalkStep::Continue;
  }));
  // "f" itself is visited before the stop takes effect, but "f/g.jpg" and the link after it are
  // not.
  EXPECT_EQ(seen, (std::vector<std::string>{".", "a.jpg", "b", "f"}));

  // A stop deep inside ends the whole walk, not only its folder.
  seen.clear();
  BRL_ASSERT_OK(files::WalkTree(t.root, [&](const std::string& p, bool) -> Result<files::WalkStep> {
    seen.push_back(t.Rel(p));
    return paths::Base(p) == "e.jpg" ? files::WalkStep::Stop : files::WalkStep::Continue;
  }));
  EXPECT_EQ(seen.back(), "b/d/e.jpg");
  // The six are ".", "a.jpg", "b", "b/c.jpg", "b/d" and "b/d/e.jpg"; "f" would have been the
  // seventh.
  EXPECT_EQ(seen.size(), 6u);
}

TEST(WalkTree, AVisitErrorEndsTheWalkAndIsReturned) {
  Tree t;
  int visits = 0;
  auto st = files::WalkTree(t.root, [&](const std::string& p, bool) -> Result<files::WalkStep> {
    ++visits;
    if (paths::Base(p) == "c.jpg") return Fail("copy failed", ErrKind::IO);
    return files::WalkStep::Continue;
  });
  ASSERT_FALSE(st);
  // The visitor's error comes back as it was, with no path or prefix added.
  EXPECT_EQ(st.error().message(), "copy failed");
  EXPECT_EQ(visits, 4);  // ".", "a.jpg", "b", "b/c.jpg"
}

TEST(WalkTree, ARootThatIsNoFolderFails) {
  Tree t;
  std::vector<std::string> told;
  // The third argument is told the path that could not be walked, and the walk still returns a
  // failure as well.
  auto st = files::WalkTree(
      t.root + "/a.jpg", [](const std::string&, bool) -> Result<files::WalkStep> { return files::WalkStep::Continue; },
      [&](const std::string& p, const Error&) { told.push_back(p); });
  EXPECT_FALSE(st);
  EXPECT_EQ(told, std::vector<std::string>{t.root + "/a.jpg"});
  // A link is not accepted as the root either, even though this one leads to a real folder.
  EXPECT_FALSE(files::WalkTree(t.root + "/linkdir", [](const std::string&, bool) -> Result<files::WalkStep> {
    return files::WalkStep::Continue;
  }));
}
