/*
 * Checks how folder paths are derived from an installation and which of them start creates on
 * disk. ComputePaths is compared as plain text; InitPathsAtStart works in a temporary folder and
 * gives back either the paths or an error naming the step that failed, while InitPaths still
 * returns paths after a failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/paths.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::config {
namespace {

using brl::testing::TempDir;
namespace fs = std::filesystem;

// An installation whose home folder exists; the folders go below local.
Installation At(std::string local) {
  Installation in;
  // Start refuses an empty Home, so the folder tests need some value here.
  in.Home = "/home/someone";
  in.LocalAppData = std::move(local);
  return in;
}

TEST(Paths, ComputedUnderLocalAppData) {
  Paths p = ComputePaths("/data/local");
  EXPECT_EQ(p.BaseDir, "/data/local/brindlow/brindlow");
  EXPECT_EQ(p.DBPath, "/data/local/brindlow/brindlow/app.db");
  EXPECT_EQ(p.OneClickUpload, "/data/local/brindlow/brindlow/static/img");
  EXPECT_EQ(p.CustomImages, "/data/local/brindlow/brindlow/static/custom_images");
  EXPECT_EQ(p.Logs, "/data/local/brindlow/brindlow/logs");
  EXPECT_EQ(p.Backups, "/data/local/brindlow/brindlow/backups");
  // An empty base gives a relative path with no leading slash, which resolves against the working
  // folder.
  EXPECT_EQ(ComputePaths("").BaseDir, "brindlow/brindlow");
}

TEST(Paths, StartCreatesTheFourFolders) {
  TempDir dir;
  Installation in = At(dir.path());
  auto p = InitPathsAtStart(in);
  BRL_ASSERT_OK(p);
  // The imported-images folder too: the tablets' gallery lists it before any import.
  for (const auto& d : {p->BaseDir, p->Logs, p->Backups, p->OneClickUpload}) EXPECT_TRUE(fs::is_directory(d)) << d;
  // Only the write bit for others is tested, so 0755 and 0775 would both pass.
  EXPECT_EQ(fs::status(p->OneClickUpload).permissions() & fs::perms::others_write, fs::perms::none);
  // Start works out these two paths but creates nothing at them.
  EXPECT_FALSE(fs::exists(p->CustomImages));
  EXPECT_FALSE(fs::exists(p->DBPath));
  // Created again without complaint.
  BRL_EXPECT_OK(InitPathsAtStart(in));
  EXPECT_EQ(InitPaths(in).Backups, p->Backups);
}

TEST(Paths, EmptyLocalAppDataUsesWorkingFolder) {
  TempDir dir;
  Installation in = At("");
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  for (int twice = 0; twice < 2; ++twice) {
    auto p = InitPathsAtStart(in);
    BRL_ASSERT_OK(p);
    EXPECT_EQ(p->BaseDir, "brindlow/brindlow");
    // Looked up through the temporary folder's own path, which proves that the relative folders
    // landed there.
    EXPECT_TRUE(fs::is_directory(dir / "brindlow/brindlow/logs"));
    EXPECT_TRUE(fs::is_directory(dir / "brindlow/brindlow/backups"));
  }
  fs::current_path(cwd);
}

TEST(Paths, FailureAtStartIsReturnedLaterOnlyLogged) {
  TempDir dir;
  Installation in = At("");
  // A file where the base folder should go.
  std::ofstream(dir / "blocker") << "x";
  // A regular file in the middle of a path stops folder creation whatever rights the user has, so
  // this also fails for root, unlike a read-only folder.
  in.LocalAppData = dir / "blocker";
  auto p = InitPathsAtStart(in);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create base dir: ")) << p.error().message();
  // A later call does not fail or end the process.
  Paths later = InitPaths(in);
  EXPECT_EQ(later.BaseDir, dir / "blocker/brindlow/brindlow");

  // The logs folder taken by a file.
  in.LocalAppData = dir / "x";
  // The base folder exists beforehand, so that step passes and the failure falls on logs.
  fs::create_directories(dir / "x/brindlow/brindlow");
  std::ofstream(dir / "x/brindlow/brindlow/logs") << "x";
  p = InitPathsAtStart(in);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create logs dir: ")) << p.error().message();

  in.LocalAppData = dir / "y";
  fs::create_directories(dir / "y/brindlow/brindlow/logs");
  std::ofstream(dir / "y/brindlow/brindlow/backups") << "x";
  p = InitPathsAtStart(in);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create backups dir: ")) << p.error().message();

  in.LocalAppData = dir / "z";
  fs::create_directories(dir / "z/brindlow/brindlow/static");
  std::ofstream(dir / "z/brindlow/brindlow/static/img") << "x";
  p = InitPathsAtStart(in);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message().starts_with("cannot create imported images dir: ")) << p.error().message();
}

TEST(Paths, NoHomeFolderFailsAtStart) {
  TempDir dir;
  Installation in = At(dir.path());
  // LocalAppData stays usable, so the error can only come from Home.
  in.Home.clear();
  auto p = InitPathsAtStart(in);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "cannot determine home dir: $HOME is not defined");
}

TEST(Paths, FoldersGetOpenPermissionBitsBeforeUmask) {
  TempDir dir;
  Installation in = At(dir.path());
  // The umask belongs to the whole process and is cleared so that the requested mode reaches the
  // disk; a umask of 022 would turn 0777 into 0755. It is put back before the first assertion,
  // which may return early.
  mode_t old = ::umask(0);
  auto p = InitPathsAtStart(in);
  ::umask(old);
  BRL_ASSERT_OK(p);
  struct stat st {};
  ASSERT_EQ(::stat(p->Logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

}  // namespace
}  // namespace brl::config
