/*
 * Drives Folder with a clock the tests move by hand and checks which log lines pass whole, which
 * are folded into summaries, and that the counts add up. Calls go through Folder to a Logger and
 * on to a sink: two tests keep the parsed records in memory, and the flood test writes real files
 * and reads them back. Summaries come out when a line arrives in a later minute or on Flush, so a
 * test has to do one of the two before it looks for them.
 */
#include "logging/fold.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/rotate.h"
#include "support/temp_dir.h"

namespace brl::logging {
namespace {

using brl::testing::TempDir;
using nlohmann::json;

// Parses each line as it arrives, so text that is not valid JSON throws here instead of spoiling a
// later comparison. Records stay in arrival order, which lets the tests tell whole lines from
// summaries by index.
class Lines : public Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu);
    got.push_back(json::parse(line));
  }
  std::mutex mu;
  std::vector<json> got;
};

constexpr int64_t kMinute = 60'000'000'000;
// 2026-09-05T13:30:00Z.
constexpr int64_t kStart = 1788615000LL * 1'000'000'000;

// Members are initialized from top to bottom: log needs lines, and fold needs log. The clock
// lambda holds this, so a copied Fixture would still read the time of the one it was copied from.
struct Fixture {
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<Logger> log = std::make_shared<Logger>(std::vector<std::shared_ptr<Sink>>{lines}, true, Level::Info);
  int64_t now = kStart;
  Folder fold{log, [this] { return now; }};
};

TEST(Fold, TheFirstFewOfAnAddressAreWholeTheRestOneSummaryPerMinute) {
  Fixture f;
  const std::vector<std::string> addresses = {"10.0.0.2", "10.0.0.3", "10.0.0.4"};
  // The clock stands still here, so all 60 calls fall in the same minute.
  for (int i = 0; i < 20; i++)
    for (const auto& a : addresses)
      f.fold.Warn(a, "failed sign-in", {{"username", "u" + std::to_string(i)}, {"addr", a}});
  // Another level and another message, but the same address, whose share is already used up; it
  // shows up only in the summary.
  f.fold.Info("10.0.0.2", "too many tries");
  ASSERT_EQ(f.lines->got.size(), addresses.size() * kWholePerAddress);
  for (const auto& l : f.lines->got) EXPECT_EQ(l["msg"], "failed sign-in");
  EXPECT_EQ(f.lines->got[0]["username"], "u0");

  // The next minute's first line writes the summaries of the one before.
  f.now += kMinute;
  f.fold.Warn("10.0.0.2", "failed sign-in", {{"username", "again"}});
  ASSERT_EQ(f.lines->got.size(), addresses.size() * kWholePerAddress + addresses.size() + 1);
  std::map<std::string, json> summaries;
  // The last record is the new minute's own line, so the loop stops one short of the end.
  for (size_t i = addresses.size() * kWholePerAddress; i < f.lines->got.size() - 1; i++) {
    const auto& s = f.lines->got[i];
    EXPECT_EQ(s["msg"], "repeated lines from one address left out");
    EXPECT_EQ(s["minute"], "2026-09-05T13:30:00Z");
    summaries[s["remote"]] = s;
  }
  ASSERT_EQ(summaries.size(), addresses.size());
  EXPECT_EQ(summaries["10.0.0.2"]["count"], 20 - kWholePerAddress + 1);
  EXPECT_EQ(summaries["10.0.0.2"]["lines"]["failed sign-in"], 20 - kWholePerAddress);
  EXPECT_EQ(summaries["10.0.0.2"]["lines"]["too many tries"], 1);
  EXPECT_EQ(summaries["10.0.0.3"]["count"], 20 - kWholePerAddress);
  EXPECT_EQ(f.lines->got.back()["username"], "again") << "a new minute begins whole";
}

// Thousands of addresses, each a few lines: the whole lines and the
// summaries of a minute stay bounded, and every line is counted once.
TEST(Fold, ThousandsOfAddressesWriteABoundedLogAMinute) {
  Fixture f;
  constexpr int kAddresses = 4000, kEach = 3;
  for (int i = 0; i < kAddresses; i++)
    for (int k = 0; k < kEach; k++)
      f.fold.Warn("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "bad request");
  const size_t whole = f.lines->got.size();
  EXPECT_EQ(whole, static_cast<size_t>(kWholePerMinute));
  f.fold.Flush();
  const size_t summaries = f.lines->got.size() - whole;
  EXPECT_LE(summaries, kSummedAddresses + 1);
  int64_t counted = 0;
  for (size_t i = whole; i < f.lines->got.size(); i++) counted += f.lines->got[i]["count"].get<int64_t>();
  EXPECT_EQ(counted + static_cast<int64_t>(whole), kAddresses * kEach);
}

std::string ReadAny(const std::filesystem::path& p) {
  if (p.extension() == ".gz") {
    gzFile g = gzopen(p.c_str(), "rb");
    std::string out;
    char buf[1 << 16];
    // gzread returns 0 at the end and a negative number on an error, so the loop ends on either
    // and keeps what was read until then.
    int n;
    while ((n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(g);
    return out;
  }
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 100,000 failed sign-ins in a minute from 64 addresses, through the log
// files the program keeps (three of 5 MB): the line written before them is
// still there.
TEST(Fold, AFloodOfFailedSignInsKeepsTheLineWrittenBeforeIt) {
  TempDir dir;
  auto file = std::make_shared<RotatingFile>(FilePath(dir.path()), RotateOptions{});
  auto log = std::make_shared<Logger>(std::vector<std::shared_ptr<Sink>>{file}, true, Level::Info);
  log->Info("before the flood", {{"mark", "kept"}});
  int64_t now = kStart;
  Folder fold(log, [&] { return now; });
  constexpr int kTries = 100'000;
  for (int i = 0; i < kTries; i++) {
    // A step is 600,000 ns, and 100,000 of them make exactly one minute. The clock moves before
    // the call, so the last try lands on the first instant of the next minute.
    now += kMinute / kTries;
    const std::string host = "192.168.7." + std::to_string(10 + i % 64);
    fold.Warn(host, "failed sign-in", {{"username", "guess" + std::to_string(i)}, {"addr", host}});
  }
  fold.Flush();
  file->Close();
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) all += ReadAny(e.path());
  EXPECT_NE(all.find("\"msg\":\"before the flood\""), std::string::npos);
  EXPECT_NE(all.find("repeated lines from one address left out"), std::string::npos);
  // At just 100 bytes a line, the tries written whole would take 10 MB, so a total under 1 MiB
  // shows that folding kept the size down.
  EXPECT_LT(all.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace brl::logging
