/*
 * Checks the log from end to end: Init sets up a logger on a folder, records go in through L(),
 * Print or a HostLogAdapter, and the tests read the file back and parse its lines. Init also makes
 * its logger the one L() returns, which is state shared by the whole process, so the fixture
 * clears it after each test. Several tests give the console a descriptor that cannot be written,
 * to show that the file does not depend on it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "logging/rotate.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::logging {
namespace {

using brl::testing::TempDir;

// getline drops the newline, so it has to be added back before a line is compared with raw sink
// output.
std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Parses into ordered_json because plain json sorts its keys, which would hide the order under
// test.
std::vector<std::string> Keys(const std::string& line) {
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Records what reaches the console and what the log file held at that moment.
struct Console : Sink {
  std::string file;
  std::vector<std::string> lines;
  std::vector<bool> fileHadIt;
  // Reads the file again on each call, before returning, so fileHadIt[i] tells whether record i
  // was already in the file when the console got it. The member file has to be set before the
  // first record arrives.
  void Write(std::string_view line) override {
    lines.emplace_back(line);
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    fileHadIt.push_back(ss.str().ends_with(line));
  }
};

class LogTest : public ::testing::Test {
 protected:
  // Runs before dir is destroyed, so the shared logger does not outlast the folder it writes to.
  void TearDown() override { SetLogger(nullptr); }
  TempDir dir;
};

TEST_F(LogTest, RecordsAreJsonLinesInKeyOrder) {
  std::string logs = dir / "nested/logs";
  auto console = std::make_shared<Console>();
  console->file = FilePath(logs);
  auto l = Init(logs, {.rotate = nullptr, .console = console});
  BRL_ASSERT_OK(l);
  EXPECT_EQ(&L(), l->get());
  EXPECT_EQ(FilePath(logs), logs + "/brindlow.log");

  L().Info("sqlite initialized", {{"path", "/x/app.db"}, {"count", 3}, {"err", Error("boom")}, {"ok", true}});
  // Below the logger's level, so the five calls here leave four records.
  L().Debug("dropped");
  L().Warn("careful <b>");
  L().Error("failed", {{"zeta", 1}, {"alpha", 2}});
  Print("plain line");

  auto lines = Lines(FilePath(logs));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Keys(lines[0]), (std::vector<std::string>{"time", "level", "source", "msg", "path", "count", "err", "ok"}));
  auto r0 = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(r0["level"], "INFO");
  EXPECT_EQ(r0["msg"], "sqlite initialized");
  EXPECT_EQ(r0["count"], 3);
  EXPECT_EQ(r0["err"], "boom");
  // Cuts out the source object with its braces. The text "source": is 9 characters long, so the
  // start is 9 past its position. The length runs up to and including the closing brace: with
  // "source" at 50 and the brace at 120, it is 120 - 50 - 8 = 62, covering 59 to 120. Parsing this
  // piece by itself keeps the written order of the inner keys.
  EXPECT_EQ(Keys(lines[0].substr(lines[0].find("\"source\":") + 9,
                                 lines[0].find("},\"msg\"") - lines[0].find("\"source\":") - 8)),
            (std::vector<std::string>{"function", "file", "line"}));
  EXPECT_TRUE(r0["source"]["file"].get<std::string>().ends_with("log_test.cpp"));
  EXPECT_GT(r0["source"]["line"].get<int>(), 0);
  std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(r0["time"].get<std::string>(), rfc3339)) << r0["time"];
  EXPECT_FALSE(r0["time"].get<std::string>().ends_with("0Z"));

  EXPECT_EQ(nlohmann::json::parse(lines[1])["level"], "WARN");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["msg"], "careful <b>");
  // Attributes keep the order of the call; sorted keys would put alpha before zeta.
  EXPECT_EQ(Keys(lines[2]), (std::vector<std::string>{"time", "level", "source", "msg", "zeta", "alpha"}));
  EXPECT_EQ(nlohmann::json::parse(lines[2])["level"], "ERROR");
  EXPECT_EQ(nlohmann::json::parse(lines[3])["msg"], "plain line");
  EXPECT_EQ(nlohmann::json::parse(lines[3])["level"], "INFO");

  // The same records reach the console, each after it is in the file.
  ASSERT_EQ(console->lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(console->lines[i], lines[i] + "\n");
    EXPECT_TRUE(console->fileHadIt[i]);
  }
}

TEST_F(LogTest, FileGetsEverythingWithoutStandardOutput) {
  // No write to descriptor -1 can succeed, yet the 50 records must all reach the file.
  auto l = Init(dir.path(), {.rotate = nullptr, .console = FdSink(-1)});
  BRL_ASSERT_OK(l);
  for (int i = 0; i < 50; ++i) L().Info("line", {{"i", i}});
  auto lines = Lines(FilePath(dir.path()));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(nlohmann::json::parse(lines[49])["i"], 49);
}

TEST_F(LogTest, BrokenPipeOnStandardOutputDoesNotEndTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads
  // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process. Two
  // records are logged so that the one after the first failed write is checked as well.
  auto l = Init(dir.path(), {.rotate = nullptr, .console = FdSink(fds[1])});
  BRL_ASSERT_OK(l);
  L().Info("first");
  L().Info("second");
  ::close(fds[1]);
  EXPECT_EQ(Lines(FilePath(dir.path())).size(), 2u);
}

TEST_F(LogTest, InitFailsWhenFolderCannotBeMade) {
  // A plain file sits where a parent folder is needed, so creating the folder fails whatever
  // rights the user running the test has.
  std::ofstream(dir / "file") << "x";
  auto l = Init(dir / "file/logs");
  ASSERT_FALSE(l);
  EXPECT_FALSE(std::filesystem::exists(dir / "file/logs"));
}

TEST_F(LogTest, HostLogAdapterLevels) {
  auto l = Init(dir.path(), {.rotate = nullptr, .console = FdSink(-1)});
  BRL_ASSERT_OK(l);
  HostLogAdapter host{*l};
  host.Print("p");
  host.Trace("t");
  host.Debug("d");
  host.Info("i");
  host.Warning("w");
  host.Error("e");
  host.Fatal("f");  // must not end the process
  // Built without a logger, so its record has to go to the one L() returns, which is the same file
  // here.
  HostLogAdapter fallback{};
  fallback.Info("via L");

  auto lines = Lines(FilePath(dir.path()));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& line : lines) {
    auto j = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(j.size(), 4u) << line;  // the message alone, no attributes
    got.emplace_back(j["msg"], j["level"]);
  }
  // Trace and Debug are absent because they lie below the level. Print is recorded as INFO, and
  // Fatal as ERROR.
  std::vector<std::pair<std::string, std::string>> want = {{"p", "INFO"},  {"i", "INFO"},  {"w", "WARN"},
                                                           {"e", "ERROR"}, {"f", "ERROR"}, {"via L", "INFO"}};
  EXPECT_EQ(got, want);
}

TEST_F(LogTest, UnencodableValueKeepsTheRecord) {
  auto l = Init(dir.path(), {.rotate = nullptr, .console = FdSink(-1)});
  BRL_ASSERT_OK(l);
  // JSON has no NaN, and the byte FF is never valid UTF-8. Neither may cost the record: the number
  // becomes a string, and the byte becomes U+FFFD, which is EF BF BD in UTF-8.
  L().Info("nan", {{"v", std::nan("")}, {"bad", std::string("\xff")}});
  auto lines = Lines(FilePath(dir.path()));
  ASSERT_EQ(lines.size(), 1u);
  auto j = nlohmann::json::parse(lines[0]);
  EXPECT_TRUE(j["v"].is_string());
  EXPECT_EQ(j["bad"], "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brl::logging
