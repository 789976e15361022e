#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/paths.h"
#include "support/temp_dir.h"

namespace brl::config {
namespace {

using brl::testing::TempDir;
namespace fs = std::filesystem;

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, ComputedUnderLocalAppData) {
  Paths p = ComputePaths("/data/local");
  EXPECT_EQ(p.BaseDir, "/data/local/brindlow/brindlow");
  EXPECT_EQ(p.DBPath, "/data/local/brindlow/brindlow/app.db");
  EXPECT_EQ(p.OneClickUpload, "/data/local/brindlow/brindlow/static/img");
  EXPECT_EQ(p.CustomImages, "/data/local/brindlow/brindlow/static/custom_images");
  EXPECT_EQ(p.Logs, "/data/local/brindlow/brindlow/logs");
  EXPECT_EQ(p.Backups, "/data/local/brindlow/brindlow/backups");
  EXPECT_EQ(ComputePaths("").BaseDir, "brindlow/brindlow");
}

TEST(Paths, StartCreatesTheThreeFolders) {
  TempDir dir;
  EnvGuard g("LOCALAPPDATA");
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  auto p = InitPathsAtStart();
  ASSERT_TRUE(p) << p.error().message();
  for (const auto& d : {p->BaseDir, p->Logs, p->Backups}) EXPECT_TRUE(fs::is_directory(d)) << d;
  EXPECT_FALSE(fs::exists(p->OneClickUpload));
  EXPECT_FALSE(fs::exists(p->CustomImages));
  EXPECT_FALSE(fs::exists(p->DBPath));
  // Created again without complaint.
  EXPECT_TRUE(InitPathsAtStart());
  EXPECT_EQ(InitPaths().Backups, p->Backups);
}

TEST(Paths, EmptyLocalAppDataUsesWorkingFolder) {
  TempDir dir;
  EnvGuard g("LOCALAPPDATA");
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  for (bool unset : {true, false}) {
    if (unset) ::unsetenv("LOCALAPPDATA");
    else ::setenv("LOCALAPPDATA", "", 1);
    auto p = InitPathsAtStart();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->BaseDir, "brindlow/brindlow");
    EXPECT_TRUE(fs::is_directory(dir / "brindlow/brindlow/logs"));
    EXPECT_TRUE(fs::is_directory(dir / "brindlow/brindlow/backups"));
  }
  fs::current_path(cwd);
}

TEST(Paths, FailureAtStartIsReturnedLaterOnlyLogged) {
  TempDir dir;
  EnvGuard g("LOCALAPPDATA");
  // A file where the base folder should go.
  std::ofstream(dir / "blocker") << "x";
  ::setenv("LOCALAPPDATA", (dir / "blocker").c_str(), 1);
  auto p = InitPathsAtStart();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create base dir: ")) << p.error().message();
  // A later call does not fail or end the process.
  Paths later = InitPaths();
  EXPECT_EQ(later.BaseDir, dir / "blocker/brindlow/brindlow");

  // The logs folder taken by a file.
  ::setenv("LOCALAPPDATA", (dir / "x").c_str(), 1);
  fs::create_directories(dir / "x/brindlow/brindlow");
  std::ofstream(dir / "x/brindlow/brindlow/logs") << "x";
  p = InitPathsAtStart();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create logs dir: ")) << p.error().message();

  ::setenv("LOCALAPPDATA", (dir / "y").c_str(), 1);
  fs::create_directories(dir / "y/brindlow/brindlow/logs");
  std::ofstream(dir / "y/brindlow/brindlow/backups") << "x";
  p = InitPathsAtStart();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create backups dir: ")) << p.error().message();
}

TEST(Paths, FoldersGetOpenPermissionBitsBeforeUmask) {
  TempDir dir;
  EnvGuard g("LOCALAPPDATA");
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  mode_t old = ::umask(0);
  auto p = InitPathsAtStart();
  ::umask(old);
  ASSERT_TRUE(p);
  struct stat st {};
  ASSERT_EQ(::stat(p->Logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

}  // namespace
}  // namespace brl::config
