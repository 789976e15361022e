#include "common/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using namespace brl;

TEST(Paths, Clean) {
  struct Case { const char* in; const char* want; };
  for (auto c : std::initializer_list<Case>{{"", "."},           {"a/b/", "a/b"},       {"a//b", "a/b"},
                                            {"./a", "a"},        {"a/../..", ".."},     {"/..", "/"},
                                            {"/a/./b/../c", "/a/c"}, {"../x", "../x"}, {"/", "/"},
                                            {"..", ".."},        {"../../a/..", "../.."}, {"a/..", "."},
                                            {"//a//b//", "/a/b"}, {"/../../a", "/a"},   {"a/b/../../..", ".."},
                                            {".../..a/a..", ".../..a/a.."}, {"/.", "/"}, {"a/./.", "a"},
                                            {"abc/def/../../../ghi", "../ghi"}, {"/a/b/c/../../d", "/a/d"}})
    EXPECT_EQ(paths::Clean(c.in), c.want) << c.in;
}

TEST(Paths, IsInsideByWholeComponents) {
  struct Case { const char* root; const char* p; bool want; };
  for (auto c : std::initializer_list<Case>{
           {"/srv/img", "/srv/img", true},
           {"/srv/img", "/srv/img/a/b.jpg", true},
           {"/srv/img", "/srv/img2/a.jpg", false},       // sibling sharing a prefix
           {"/srv/img", "/srv/img/../img2/a.jpg", false},
           {"/srv/img", "/srv/img/a/../../etc", false},
           {"/srv/img", "relative/a", false},            // mixed absolute and relative
           {"/srv/img/", "/srv/img/x", true},
           {"/", "/anything", true}})
    EXPECT_EQ(paths::IsInside(c.root, c.p), c.want) << c.root << " " << c.p;
}

TEST(Paths, SafeJoinRefusesEscapes) {
  struct Case { std::string in; bool ok; const char* want; };
  for (const auto& c : std::vector<Case>{
           {"a/b.jpg", true, "/r/a/b.jpg"},
           {"a\\b.jpg", true, "/r/a/b.jpg"},       // backslash is a separator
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
    if (c.ok && r) {
      EXPECT_EQ(*r, c.want);
    }
    if (!c.ok && !r) {
      EXPECT_TRUE(r.error().Is(ErrKind::Forbidden));
    }
  }
}

TEST(Paths, ResolveInsideAcceptsAbsoluteInsideOnly) {
  EXPECT_EQ(*paths::ResolveInside("/r", "/r/s/a.jpg"), "/r/s/a.jpg");
  EXPECT_FALSE(paths::ResolveInside("/r", "/rs/a.jpg"));
  EXPECT_FALSE(paths::ResolveInside("/r", "/r/../etc"));
  EXPECT_EQ(*paths::ResolveInside("/r", "s/a.jpg"), "/r/s/a.jpg");
}

TEST(Paths, BaseDirExtRel) {
  EXPECT_EQ(paths::Base("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(paths::Base("/a/b/"), "b");
  EXPECT_EQ(paths::Dir("/a/b.jpg"), "/a");
  EXPECT_EQ(paths::Dir("b.jpg"), ".");
  EXPECT_EQ(paths::Ext("x/y.tar.gz"), ".gz");
  EXPECT_EQ(paths::Ext("x.d/y"), "");
  EXPECT_EQ(*paths::RelInside("/a", "/a/b/c"), "b/c");
  EXPECT_FALSE(paths::RelInside("/a", "/ab/c"));
}

TEST(Paths, MkdirAll) {
  brl::testing::TempDir tmp;
  const std::string root = tmp.path();
  std::ofstream(root + "/file") << "x";
  ASSERT_TRUE(paths::MkdirAll(root + "/existing"));
  struct Case {
    std::string dir;
    bool ok;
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
  const mode_t old = ::umask(0);
  auto open = paths::MkdirAll(tmp.path() + "/open/inner", 0777);
  auto tight = paths::MkdirAll(tmp.path() + "/tight", 0700);
  ::umask(old);
  ASSERT_TRUE(open && tight);
  struct stat st {};
  for (const char* d : {"/open", "/open/inner"}) {
    ASSERT_EQ(::stat((tmp.path() + d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u) << d;
  }
  ASSERT_EQ(::stat((tmp.path() + "/tight").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}
