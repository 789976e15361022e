// The record of the folders temporary files were made in: every folder is in
// it once, and synced, before any writer goes on; a record that is gone is not
// made again by a writer; the start's reset keeps only what it is given.
#include "common/temp_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/files.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::testing {
namespace {

namespace fs = std::filesystem;

class TempPlaces : public ::testing::Test {
 protected:
  void SetUp() override { BRL_ASSERT_OK(files::ResetTempPlaces(record)); }
  void TearDown() override { files::RecordTempPlacesIn(""); }

  TempDir tmp{"temp-places"};
  const std::string record = tmp / "temp-places";
};

TEST_F(TempPlaces, ManyWritersRecordEachFolderOnceBeforeGoingOn) {
  files::RecordTempPlacesIn(record);
  const std::vector<std::string> dirs = {tmp / "a", tmp / "b c", tmp / "line\nbreak", tmp / "d"};
  std::vector<std::thread> writers;
  std::atomic<int> seenMissing{0};
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string& dir = dirs[(t + i) % dirs.size()];
        files::NoteTempPlace(dir);
        // Once the call returns, its folder is in the record.
        auto places = files::ReadTempPlaces(record);
        if (!places || std::find(places->begin(), places->end(), dir) == places->end()) ++seenMissing;
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(seenMissing.load(), 0);
  auto places = files::ReadTempPlaces(record);
  BRL_ASSERT_OK(places);
  std::vector<std::string> got = *places, want = dirs;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Each folder was appended once: the record holds no more than the four entries.
  size_t bytes = 0;
  for (const auto& d : dirs) bytes += d.size() + 1;
  EXPECT_EQ(fs::file_size(record), bytes);
}

TEST_F(TempPlaces, NothingIsRecordedWithoutARecordAndAGoneOneIsNotMadeAgain) {
  files::NoteTempPlace(tmp / "a");  // no record named: nothing recorded
  auto places = files::ReadTempPlaces(record);
  BRL_ASSERT_OK(places);
  EXPECT_TRUE(places->empty());

  int told = 0;
  files::RecordTempPlacesIn(record, [&](const Error&) { ++told; });
  fs::remove(record);
  files::NoteTempPlace(tmp / "a");
  files::NoteTempPlace(tmp / "b");
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(files::ReadTempPlaces(record).error().Is(ErrKind::NotFound));
}

TEST_F(TempPlaces, ARecordCutShortIsToldApartAndTheResetKeepsWhatItIsGiven) {
  std::ofstream(record, std::ios::binary) << tmp.path() << "/a" << '\0' << tmp.path() << "/b";
  auto cut = files::ReadTempPlaces(record);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(ErrKind::Corrupt));

  BRL_ASSERT_OK(files::ResetTempPlaces(record, {tmp / "unread", tmp / "unread"}));
  auto places = files::ReadTempPlaces(record);
  BRL_ASSERT_OK(places);
  EXPECT_EQ(*places, std::vector<std::string>{tmp / "unread"});
  // A relative folder is recorded as the start will find it, from the working folder.
  files::RecordTempPlacesIn(record);
  files::NoteTempPlace("rel/dir");
  places = files::ReadTempPlaces(record);
  BRL_ASSERT_OK(places);
  ASSERT_EQ(places->size(), 2u);
  EXPECT_EQ((*places)[1], (fs::current_path() / "rel/dir").string());
}

}  // namespace
}  // namespace brl::testing
