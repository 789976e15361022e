/*
 * Checks the path helpers in two groups. The first works on text alone: cleaning, containment,
 * joining and splitting need no file to exist. The second builds folders, files and symlinks in a
 * temporary directory and checks creation, modes and what links really lead to. Most tests are
 * tables whose loop prints the failing input, so a new case is usually one more row. RealInside
 * sorts a path into one of three verdicts, while ResolveBelow returns either a resolved path or
 * the reason it was refused.
 */
#include "common/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/status_matchers.h"
#include "support/temp_dir.h"

using namespace brl;

// A ".." removes the name before it. With no name left, it stays in a relative path and vanishes
// at the root. In "abc/def/../../../ghi" the first two use up "def" and "abc" and the third
// remains, giving "../ghi", while "/../../a" gives "/a".
TEST(Paths, Clean) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Only a component that is exactly "." or ".." is special. The row ".../..a/a.." holds names
  // that merely begin or end with dots, and they must come through unchanged.
  for (auto c : std::initializer_list<Case>{{"", "."},
                                            {"a/b/", "a/b"},
                                            {"a//b", "a/b"},
                                            {"./a", "a"},
                                            {"a/../..", ".."},
                                            {"/..", "/"},
                                            {"/a/./b/../c", "/a/c"},
                                            {"../x", "../x"},
                                            {"/", "/"},
                                            {"..", ".."},
                                            {"../../a/..", "../.."},
                                            {"a/..", "."},
                                            {"//a//b//", "/a/b"},
                                            {"/../../a", "/a"},
                                            {"a/b/../../..", ".."},
                                            {".../..a/a..", ".../..a/a.."},
                                            {"/.", "/"},
                                            {"a/./.", "a"},
                                            {"abc/def/../../../ghi", "../ghi"},
                                            {"/a/b/c/../../d", "/a/d"}})
    EXPECT_EQ(paths::Clean(c.in), c.want) << c.in;
}

// The promise runs one way: true means Clean returns the same text, but false does not mean that
// Clean would change it. ".." is answered false here although Clean leaves it as it is.
TEST(Paths, IsCleanOnlyWhenCleanWouldChangeNothing) {
  // "%2e" in the last row is ordinary text: percent escapes are not decoded before the components
  // are judged.
  for (const char* p : {"/", "a", "/a", "a/b", "/static/js/htmx.min.js", ".../..a/a..", "/.x/x.", "a b/c%2e"}) {
    EXPECT_TRUE(paths::IsClean(p)) << p;
    EXPECT_EQ(paths::Clean(p), p) << p;
  }
  for (const char* p : {"", ".", "..", "./a", "a/", "a//b", "//a", "/a/.", "/a/..", "a/./b", "/a/../b", "a/b/"})
    EXPECT_FALSE(paths::IsClean(p)) << p;
}

// The root counts as inside itself, and ".." is worked out before the comparison.
// "/srv/img/a/../../etc" begins with the root's text but comes to "/srv/etc", so it is outside.
TEST(Paths, IsInsideByWholeComponents) {
  struct Case {
    const char* root;
    const char* p;
    bool want;
  };
  // The "/" row covers the root that already ends in a separator: a check that looked for the root
  // plus another "/" would search for "//" and miss "/anything".
  for (auto c : std::initializer_list<Case>{{"/srv/img", "/srv/img", true},
                                            {"/srv/img", "/srv/img/a/b.jpg", true},
                                            {"/srv/img", "/srv/img2/a.jpg", false},  // sibling sharing a prefix
                                            {"/srv/img", "/srv/img/../img2/a.jpg", false},
                                            {"/srv/img", "/srv/img/a/../../etc", false},
                                            {"/srv/img", "relative/a", false},  // mixed absolute and relative
                                            {"/srv/img/", "/srv/img/x", true},
                                            {"/", "/anything", true}})
    EXPECT_EQ(paths::IsInside(c.root, c.p), c.want) << c.root << " " << c.p;
}

// A ".." is accepted as long as the path does not climb above its starting point at any step:
// "a/../b" becomes "/r/b", while "a/../../x" steps above "/r" and is refused. Absolute and drive
// forms are refused rather than placed below the root.
TEST(Paths, SafeJoinRefusesEscapes) {
  struct Case {
    // A std::string, because the last row carries a NUL byte; a plain C string would end at "a"
    // and the case would be lost.
    std::string in;
    bool ok;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"a/b.jpg", true, "/r/a/b.jpg"},
                                         {"a\\b.jpg", true, "/r/a/b.jpg"},  // backslash is a separator
                                         {"", true, "/r"},
                                         {"a/../b", true, "/r/b"},
                                         {"..", false, ""},
                                         {"../x", false, ""},
                                         {"a/../../x", false, ""},
                                         {"..\\x", false, ""},
                                         {"/etc/passwd", false, ""},
                                         {"\\etc\\passwd", false, ""},
                                         {"C:\\Windows", false, ""},
                                         {std::string("a\0b", 3), false, ""}}) {
    auto r = paths::SafeJoin("/r", c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    // The expectation above has already recorded a wrong verdict. These two guards keep the loop
    // from reading a value or an error that is not there, so the remaining rows still run.
    if (c.ok && r) {
      EXPECT_EQ(*r, c.want);
    }
    if (!c.ok && !r) {
      EXPECT_TRUE(r.error().Is(ErrKind::Forbidden));
    }
  }
}

// Base ignores a trailing slash, and Dir of a bare name is "." rather than empty, so its result
// can still be used as a folder.
TEST(Paths, BaseDirExtRel) {
  EXPECT_EQ(paths::Base("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(paths::Base("/a/b/"), "b");
  EXPECT_EQ(paths::Dir("/a/b.jpg"), "/a");
  EXPECT_EQ(paths::Dir("b.jpg"), ".");
  // The extension starts at the last dot of the last component, dot included. The dot in "x.d/y"
  // belongs to a folder and gives no extension.
  EXPECT_EQ(paths::Ext("x/y.tar.gz"), ".gz");
  EXPECT_EQ(paths::Ext("x.d/y"), "");
  EXPECT_EQ(*paths::RelInside("/a", "/a/b/c"), "b/c");
  // "/ab" shares its first letters with "/a" but is a different component, so there is no relative
  // path to return.
  EXPECT_FALSE(paths::RelInside("/a", "/ab/c"));
}

// The rows run in order on one tree, and the second "/a/b/c" row depends on the first having made
// the folder. Keep that order when adding rows.
TEST(Paths, MkdirAll) {
  brl::testing::TempDir tmp;
  const std::string root = tmp.path();
  // This plain file serves both failing rows, once as the target itself and once as a parent of
  // the target.
  std::ofstream(root + "/file") << "x";
  BRL_ASSERT_OK(paths::MkdirAll(root + "/existing"));
  struct Case {
    std::string dir;
    bool ok;
    // Only the beginning is compared, which leaves the system's reason open in the row below the
    // file.
    std::string errorStart;  // when it fails
  } cases[] = {
      {"", true, ""},
      {root, true, ""},
      {root + "/existing", true, ""},
      {root + "/a/b/c", true, ""},
      {root + "/a/b/c", true, ""},  // again: already there
      {root + "//d/./e/", true, ""},
      {root + "/f/../g", true, ""},  // cleaned first: "f" is never made
      {root + "/file", false, "mkdir " + root + "/file: not a directory"},
      {root + "/file/sub", false, "mkdir " + root + "/file/sub: "},
  };
  for (const auto& c : cases) {
    auto st = paths::MkdirAll(c.dir);
    EXPECT_EQ(bool(st), c.ok) << c.dir;
    if (!c.ok && !st) {
      EXPECT_TRUE(st.error().message().starts_with(c.errorStart)) << st.error().message();
    }
    // The check uses the cleaned path because the system would look up "f" before applying "..",
    // and "f" must not exist. The empty path succeeds but names no folder to look for.
    if (c.ok && !c.dir.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(paths::Clean(c.dir))) << c.dir;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(root + "/d/e"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/g"));
  EXPECT_FALSE(std::filesystem::exists(root + "/f"));
}

TEST(Paths, MkdirAllModeBeforeUmask) {
  brl::testing::TempDir tmp;
  // With a zero umask the requested mode arrives unreduced; under 022, for example, 0777 would
  // become 0755. The umask belongs to the whole process, so it is put back before the first
  // ASSERT, which could leave the test early.
  const mode_t old = ::umask(0);
  auto open = paths::MkdirAll(tmp.path() + "/open/inner", 0777);
  auto tight = paths::MkdirAll(tmp.path() + "/tight", 0700);
  ::umask(old);
  ASSERT_TRUE(open && tight);
  struct stat st {};
  // The parent made on the way must have the requested mode too, not just the last folder.
  for (const char* d : {"/open", "/open/inner"}) {
    ASSERT_EQ(::stat((tmp.path() + d).c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps only the permission bits for the
    // comparison.
    EXPECT_EQ(st.st_mode & 0777, 0777u) << d;
  }
  ASSERT_EQ(::stat((tmp.path() + "/tight").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Real files and links in a temporary folder; root is "real", beside it
// "outside" and "real2" (a sibling sharing the prefix) and "rootlink" -> real.
TEST(Paths, RealInsideTable) {
  brl::testing::TempDir tmp("realinside");
  namespace fs = std::filesystem;
  const std::string t = tmp.path();
  // Naming "real/sub" creates "real" as well. Folders come first because the files and links below
  // need their parents.
  for (const char* d : {"real/sub", "outside", "real2"}) fs::create_directories(t + "/" + d);
  for (const char* f : {"real/a.jpg", "real/sub/b.jpg", "outside/c.jpg", "real2/d.jpg"})
    std::ofstream(t + "/" + f) << "x";
  struct Link {
    const char* at;
    // An empty target stands for the full path of "real/sub", which is known only once the
    // temporary folder exists.
    const char* to;
  };
  // A relative target is read from the folder that holds the link: "../outside" at "real/out"
  // leads to the folder beside "real". Targets need not exist when a link is made, which is what
  // allows the dangling links and the loop.
  for (auto l : std::initializer_list<Link>{{"real/in", "sub"},                          // a link in
                                            {"real/out", "../outside"},                  // a link out
                                            {"real/inin", "in"},                         // a link to a link in
                                            {"real/inout", "out"},                       // a link to a link out
                                            {"real/abs_in", ""},                         // absolute, set below
                                            {"real/dangle_in", "sub/none.jpg"},          // dangling, pointing in
                                            {"real/dangle_out", "../outside/none.jpg"},  // dangling, pointing out
                                            {"real/loop1", "loop2"},
                                            {"real/loop2", "loop1"},
                                            {"rootlink", "real"}})
    fs::create_symlink(*l.to ? std::string(l.to) : t + "/real/sub", t + "/" + l.at);
  // The temporary folder may itself lie behind a link, so the expected real paths start from its
  // canonical form.
  const std::string realT = fs::canonical(t).string();

  using paths::Held;
  struct Case {
    const char* root;
    const char* p;
    Held want;
    // The path from the resolved root after links are followed, so "real/in/b.jpg" gives
    // "sub/b.jpg". It is empty for Outside and for a missing root.
    const char* rel;
  };
  // For a missing path, the part that exists is resolved and the remaining names are kept, as in
  // "sub/none/x.jpg". A dangling link gives the place it points to: "real/dangle_in" becomes
  // "sub/none.jpg". A loop has no end to resolve to and counts as Outside, not Missing.
  for (auto c : std::initializer_list<Case>{
           {"real", "real", Held::Inside, "."},
           {"real", "real/a.jpg", Held::Inside, "a.jpg"},
           {"real", "real/sub/b.jpg", Held::Inside, "sub/b.jpg"},
           {"real", "real/in/b.jpg", Held::Inside, "sub/b.jpg"},
           {"real", "real/in", Held::Inside, "sub"},
           {"real", "real/abs_in/b.jpg", Held::Inside, "sub/b.jpg"},
           {"real", "real/inin/b.jpg", Held::Inside, "sub/b.jpg"},
           {"real", "real/in/../a.jpg", Held::Inside, "a.jpg"},  // ".." after a link, as the system reads it
           {"real", "real/out", Held::Outside, ""},
           {"real", "real/out/c.jpg", Held::Outside, ""},
           {"real", "real/inout/c.jpg", Held::Outside, ""},
           {"real", "real/out/none.jpg", Held::Outside, ""},  // missing, but behind a link out
           {"real", "real/dangle_out", Held::Outside, ""},
           {"real", "real/loop1", Held::Outside, ""},
           {"real", "real/../outside/c.jpg", Held::Outside, ""},
           {"real", "real2/d.jpg", Held::Outside, ""},
           {"real", "real/none.jpg", Held::Missing, "none.jpg"},  // a missing last element
           {"real", "real/sub/none/x.jpg", Held::Missing, "sub/none/x.jpg"},
           {"real", "real/a.jpg/x", Held::Missing, "a.jpg/x"},  // below a file
           {"real", "real/dangle_in", Held::Missing, "sub/none.jpg"},
           {"rootlink", "rootlink/a.jpg", Held::Inside, "a.jpg"},  // a root that is itself a link
           {"rootlink", "real/in/b.jpg", Held::Inside, "sub/b.jpg"},
           {"real", "rootlink/sub", Held::Inside, "sub"},
           {"rootlink", "outside/c.jpg", Held::Outside, ""},
           {"none", "none/a.jpg", Held::Missing, ""},  // a missing root
       }) {
    auto got = paths::RealInside(t + "/" + c.root, t + "/" + c.p);
    EXPECT_EQ(got.where, c.want) << c.root << " " << c.p;
    EXPECT_EQ(got.rel, c.rel) << c.root << " " << c.p;
    // A missing file below an existing root still gets the real path it would have. The base is
    // "real" even in the "rootlink" rows, because that link resolves to it.
    if (c.want != Held::Outside && *c.rel) {
      EXPECT_EQ(got.real, paths::Join(realT + "/real", c.rel)) << c.p;
    }
  }
}

// The one resolver for paths sent from outside, over real files and links:
// root "img" holds "S1/a.jpg", a link in, a link out, a dangling link and a
// file; beside it "outside" and "img2" (a sibling sharing the prefix).
TEST(Paths, ResolveBelowTable) {
  brl::testing::TempDir tmp("below");
  namespace fs = std::filesystem;
  const std::string t = tmp.path();
  for (const char* d : {"img/S1/deep", "outside", "img2"}) fs::create_directories(t + "/" + d);
  for (const char* f : {"img/S1/a.jpg", "outside/c.jpg", "img2/d.jpg", "img/C:x"}) std::ofstream(t + "/" + f) << "x";
  fs::create_symlink("S1", t + "/img/in");
  fs::create_symlink("../outside", t + "/img/out");
  // The link sits in "img/S1", so it takes two steps up to reach the folder that holds "outside".
  fs::create_symlink("../../outside/c.jpg", t + "/img/S1/outfile");
  // This target would lie inside the root, so following the link must end in Missing rather than
  // Outside.
  fs::create_symlink("S1/none.jpg", t + "/img/dangle");
  const std::string root = t + "/img";
  // Two bases are needed: the returned path is compared below the root as it was given, the
  // returned real path below the canonical root.
  const std::string realRoot = fs::canonical(root).string();

  using paths::Refusal;
  using paths::Want;
  struct Case {
    const char* untrusted;
    paths::BelowOptions opt;
    std::optional<Refusal> refused;  // none: resolved
    // The names as sent, after cleaning and with links left in place: "in/a.jpg" keeps this form
    // while its real path becomes "S1/a.jpg".
    const char* rel;                 // when resolved
    const char* real;                // when resolved, relative to root's real path ("" for missing)
  };
  // The "any" rows pin the defaults: a missing path and a leading slash are refused, the root
  // itself is accepted, and a last link is followed. "own" changes two settings, so a last element
  // may be missing and is not followed if it is a link.
  const paths::BelowOptions any{}, rooted{.rooted = true}, missing{.allowMissing = true}, noRoot{.allowRoot = false},
      folder{.want = Want::Folder}, file{.want = Want::File}, own{.allowMissing = true, .followLast = false};
  // Leaving the last link unfollowed does not excuse the links before it. With "own", "out"
  // resolves to the link itself and "in/deep" has the real path "S1/deep", but "out/c.jpg" is
  // still Outside because it passes through the link.
  for (const auto& c : std::initializer_list<Case>{
           {"S1/a.jpg", any, {}, "S1/a.jpg", "S1/a.jpg"},
           {"S1\\a.jpg", any, {}, "S1/a.jpg", "S1/a.jpg"},  // backslashes are separators
           {"S1//./a.jpg", any, {}, "S1/a.jpg", "S1/a.jpg"},
           {"S1/deep/../a.jpg", any, {}, "S1/a.jpg", "S1/a.jpg"},  // ".." that stays inside
           {"in/a.jpg", any, {}, "in/a.jpg", "S1/a.jpg"},          // a link in
           {"", any, {}, ".", "."},                                // root itself
           {".", noRoot, Refusal::IsRoot, "", ""},
           {"S1/..", noRoot, Refusal::IsRoot, "", ""},
           {"in/..", noRoot, Refusal::IsRoot, "", ""},  // by text, ".." undoes the link's name
           {"..", any, Refusal::Outside, "", ""},
           {"../img/S1/a.jpg", any, Refusal::Outside, "", ""},  // climbs out, even to come back
           {"S1/../../img2/d.jpg", any, Refusal::Outside, "", ""},
           {"..\\outside\\c.jpg", any, Refusal::Outside, "", ""},
           {"out/c.jpg", any, Refusal::Outside, "", ""},  // a link out
           {"out", any, Refusal::Outside, "", ""},
           {"S1/outfile", file, Refusal::Outside, "", ""},
           {"/S1/a.jpg", any, Refusal::Outside, "", ""},       // rooted, not taken
           {"/S1/a.jpg", rooted, {}, "S1/a.jpg", "S1/a.jpg"},  // rooted, read below root
           {"\\S1\\a.jpg", rooted, {}, "S1/a.jpg", "S1/a.jpg"},
           {"/../outside/c.jpg", rooted, Refusal::Outside, "", ""},
           {"C:x", any, {}, "C:x", "C:x"},                  // a name here, not a drive
           {"S1/none.jpg", any, Refusal::Missing, "", ""},  // a missing last element
           {"S1/none.jpg", missing, {}, "S1/none.jpg", ""},
           {"none/x/y", missing, {}, "none/x/y", ""},
           {"out/none.jpg", missing, Refusal::Outside, "", ""},  // missing, but behind a link out
           {"dangle", any, Refusal::Missing, "", ""},
           {"S1", folder, {}, "S1", "S1"},
           {"in", folder, Refusal::NotFolder, "", ""},  // a link to a folder is not one
           {"S1/a.jpg", folder, Refusal::NotFolder, "", ""},
           {"S1/a.jpg", file, {}, "S1/a.jpg", "S1/a.jpg"},
           {"in/a.jpg", file, {}, "in/a.jpg", "S1/a.jpg"},
           {"S1", file, Refusal::NotFile, "", ""},
           {"out", own, {}, "out", "out"},  // the link itself, held by its folder
           {"in/deep", own, {}, "in/deep", "S1/deep"},
           {"out/c.jpg", own, Refusal::Outside, "", ""},
       }) {
    auto got = paths::ResolveBelow(root, c.untrusted, c.opt);
    if (c.refused) {
      // Fatal, because the next line reads an error that a resolved path would not have.
      ASSERT_FALSE(got) << c.untrusted;
      EXPECT_EQ(got.error(), *c.refused) << c.untrusted;
      continue;
    }
    ASSERT_TRUE(got) << c.untrusted << " refused " << static_cast<int>(got.error());
    EXPECT_EQ(got->rel, c.rel) << c.untrusted;
    EXPECT_EQ(got->path, paths::Join(root, c.rel)) << c.untrusted;
    // A path accepted although it is missing has no real path, so an empty string is expected
    // rather than a guess at one.
    EXPECT_EQ(got->real, *c.real ? paths::Join(realRoot, c.real) : "") << c.untrusted;
  }
  // A NUL byte anywhere is refused.
  EXPECT_EQ(paths::ResolveBelow(root, std::string_view("S1/a.jpg\0/x", 11)).error(), Refusal::Outside);
}
