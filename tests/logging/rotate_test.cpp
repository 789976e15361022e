/*
 * Checks RotatingFile on real folders: when a file is rotated, what the rotated file is called,
 * and which older files are compressed, kept or deleted. The tests set a small byte limit and a
 * clock that moves by itself, append records, then list the folder and read both plain and
 * compressed files. They do not wait or close the file before looking, so Append must have
 * finished the rotation by the time it returns.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "logging/rotate.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::logging {
namespace {

using brl::testing::Names;
using brl::testing::TempDir;

std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2026-09-05T13:30:12.007Z, advanced one second per call.
struct Clock {
  int64_t t = 1788615012007000000LL;
  int64_t operator()() { return t += 1000000000LL; }
};

TEST(Rotate, BackupNameIsUtcWithMilliseconds) {
  EXPECT_EQ(RotatingFile::BackupName("/l/brindlow.log", 1788615012007000000LL),
            "/l/brindlow-2026-09-05T13-30-12.007.log");
  // Milliseconds are cut off, not rounded: 999,999 ns past the second still gives .000.
  EXPECT_EQ(RotatingFile::BackupName("/l/brindlow.log", 1788615012000999999LL),
            "/l/brindlow-2026-09-05T13-30-12.000.log");
}

TEST(Rotate, RotatesCompressesAndKeepsThree) {
  TempDir dir;
  auto clock = std::make_shared<Clock>();
  RotateOptions opt;
  opt.maxBytes = 100;
  opt.nowNanos = [clock] { return (*clock)(); };
  RotatingFile f(dir / "brindlow.log", opt);
  // With the digit in front, a record is 1 + 40 + 1 = 42 bytes. Two take 84 of the 100 allowed,
  // and a third would make 126.
  std::string rec(40, 'a');
  rec += '\n';
  std::vector<std::string> written;
  for (int i = 0; i < 12; ++i) {
    std::string r = std::to_string(i % 10) + rec;
    BRL_ASSERT_OK(f.Append(r));
    written.push_back(r);
  }
  // Two records per file: 12 records make 6 files, of which the current one
  // and the three newest rotated ones remain.
  auto names = Names(dir.path());
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.back(), "brindlow.log");
  std::regex rotated(R"(brindlow-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)");
  for (size_t i = 0; i + 1 < names.size(); ++i) EXPECT_TRUE(std::regex_match(names[i], rotated)) << names[i];
  EXPECT_EQ(Read(dir / "brindlow.log"), written[10] + written[11]);
  // The dated names sort by age and come before brindlow.log, since '-' sorts before '.'. So
  // names[2] is the newest rotated file and names[0] the oldest one kept; records 0 to 3 are gone.
  EXPECT_EQ(Gunzip(dir / names[2]), written[8] + written[9]);
  EXPECT_EQ(Gunzip(dir / names[0]), written[4] + written[5]);
}

TEST(Rotate, OversizeRecordIsNotWritten) {
  TempDir dir;
  RotateOptions opt;
  opt.maxBytes = 10;
  RotatingFile f(dir / "brindlow.log", opt);
  EXPECT_FALSE(f.Append(std::string(11, 'x')));
  // Write returns nothing, so the dropped record can be seen only in the file's content below.
  // Exactly 10 bytes still fits.
  f.Write(std::string(11, 'x'));
  BRL_EXPECT_OK(f.Append("0123456789"));
  EXPECT_EQ(Read(dir / "brindlow.log"), "0123456789");
}

TEST(Rotate, OldAndForeignFiles) {
  TempDir dir;
  auto clock = std::make_shared<Clock>();
  // Rotated files from an earlier run: one 40 days old, one 2 days old; and
  // files that are not rotated logs.
  std::ofstream(dir / "brindlow-2026-07-27T13-30-12.007.log") << "old\n";
  std::ofstream(dir / "brindlow-2026-09-03T13-30-12.007.log") << "recent\n";
  std::ofstream(dir / "brindlow-notatime.log") << "x";
  std::ofstream(dir / "other.txt") << "x";
  std::ofstream(dir / "brindlow.log") << std::string(90, 'e') << "\n";  // existing current file
  RotateOptions opt;
  opt.maxBytes = 100;
  opt.nowNanos = [clock] { return (*clock)(); };
  RotatingFile f(dir / "brindlow.log", opt);
  // The current file holds 91 bytes and the record has 11, which makes 102. The backup is named
  // for 13:30:13, the clock's first reading, so an earlier extra reading would change the expected
  // name. Only three rotated files exist at this point, so the 40-day-old one goes because of its
  // age, not the number kept.
  BRL_ASSERT_OK(f.Append("new record\n"));  // would pass the limit: rotate first
  auto names = Names(dir.path());
  EXPECT_EQ(names, (std::vector<std::string>{"brindlow-2026-09-03T13-30-12.007.log.gz",
                                             "brindlow-2026-09-05T13-30-13.007.log.gz", "brindlow-notatime.log",
                                             "brindlow.log", "other.txt"}));
  EXPECT_EQ(Read(dir / "brindlow.log"), "new record\n");
  EXPECT_EQ(Gunzip(dir / "brindlow-2026-09-03T13-30-12.007.log.gz"), "recent\n");
}

TEST(Rotate, AppendsToSmallExistingFile) {
  TempDir dir;
  std::ofstream(dir / "brindlow.log") << "first\n";
  RotatingFile f(dir / "brindlow.log", RotateOptions{});
  BRL_ASSERT_OK(f.Append("second\n"));
  EXPECT_EQ(Read(dir / "brindlow.log"), "first\nsecond\n");
  EXPECT_EQ(Names(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace brl::logging
