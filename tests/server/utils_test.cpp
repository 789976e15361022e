#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "server/hx_trigger.h"
#include "server/utils.h"

namespace fs = std::filesystem;
using namespace brl;
using namespace brl::server;

TEST(SmallPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"C:\\Photos\\Event\\Cards", ".../Event/Cards"},
      {"D:\\Cards", ".../D:/Cards"},
      {"C:/Photos//Event/./x/../Cards\\", ".../Event/Cards"},
      {"Cards", "Cards"},
      {"/home/op/photos/cards", ".../photos/cards"},
      {"a/b", ".../a/b"},
      {"./Cards", "./Cards"},  // one part after cleaning: returned as given
  };
  for (const auto& c : cases) EXPECT_EQ(smallPath(c.in), c.want) << c.in;
}

TEST(HXTrigger, MergeRules) {
  // Notify alone: "message" before "success".
  std::string h = MergeHXTriggerValue("", "notify", NotifyValue(true, "Saved"));
  EXPECT_EQ(h, R"({"notify":{"message":"Saved","success":true}})");
  // Then another event.
  h = MergeHXTriggerValue(h, "orderUpdated", "");
  EXPECT_EQ(h, R"({"notify":{"message":"Saved","success":true},"orderUpdated":""})");
  // A second toast replaces the first.
  h = MergeHXTriggerValue(h, "notify", NotifyValue(false, "Oops"));
  EXPECT_EQ(h, R"({"notify":{"message":"Oops","success":false},"orderUpdated":""})");
  // A plain event name is dropped.
  EXPECT_EQ(MergeHXTriggerValue("cartUpdated", "notify", NotifyValue(true, "x")),
            R"({"notify":{"message":"x","success":true}})");
  // HTML-safe escapes inside texts.
  EXPECT_EQ(MergeHXTriggerValue("", "notify", NotifyValue(true, "<b>A & B</b>")),
            R"({"notify":{"message":"\u003cb\u003eA \u0026 B\u003c/b\u003e","success":true}})");
  // Earlier members are re-sorted at every level; numbers keep their shortest form.
  EXPECT_EQ(MergeHXTriggerValue(R"({"z":{"b":1.0,"a":2.5}})", "a", 3), R"({"a":3,"z":{"a":2.5,"b":1}})");
}

class ImportedImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("brl-del-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  fs::path root;
};

TEST_F(ImportedImagesTest, EmptiesAndRecreates) {
  fs::path img = root / "static" / "img";
  fs::create_directories(img / "Session A" / "deep");
  std::ofstream(img / "Session A" / "p1.jpg") << "x";
  std::ofstream(img / "Session A" / "p1.jpg.tmp") << "x";
  std::ofstream(img / "top.jpg") << "x";
  fs::create_symlink(root, img / "link-out");  // a link is removed, not followed
  ASSERT_TRUE(DeleteImportedImages(img.string()));
  EXPECT_TRUE(fs::is_directory(img));
  EXPECT_TRUE(fs::is_empty(img));
  EXPECT_TRUE(fs::exists(root / "static"));
  struct stat st {};
  ASSERT_EQ(::stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

TEST_F(ImportedImagesTest, MissingFolderIsCreated) {
  fs::path img = root / "a" / "b" / "img";
  ASSERT_TRUE(DeleteImportedImages(img.string()));
  EXPECT_TRUE(fs::is_directory(img));
}

TEST_F(ImportedImagesTest, EmptyTextTouchesNothing) { EXPECT_TRUE(DeleteImportedImages("")); }

TEST_F(ImportedImagesTest, PartialFailureRemovesTheRestAndReports) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  fs::path img = root / "img";
  fs::create_directories(img / "locked");
  fs::create_directories(img / "free");
  std::ofstream(img / "locked" / "held.jpg") << "x";
  std::ofstream(img / "free" / "a.jpg") << "x";
  fs::permissions(img / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto st = DeleteImportedImages(img.string());
  fs::permissions(img / "locked", fs::perms::owner_all);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("removing imported images directory: ")) << st.error().message();
  EXPECT_FALSE(fs::exists(img / "free"));
  EXPECT_TRUE(fs::exists(img / "locked" / "held.jpg"));
}

TEST_F(ImportedImagesTest, UnreachableFolderReportsRemovalError) {
  std::ofstream(root / "afile") << "x";
  auto st = DeleteImportedImages((root / "afile" / "img").string());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("removing imported images directory: ")) << st.error().message();
  EXPECT_TRUE(fs::is_regular_file(root / "afile"));
}
