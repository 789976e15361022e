/*
 * Checks the parsing of multipart forms, first on bodies held in memory and at the end through a
 * live server. Build turns a list of parts into the bytes of a body, a StringBody or TrickleBody
 * feeds them to ReadMultipartForm, and the tests compare the resulting value and file maps or the
 * exact error text. Where files spill to disk, the fixture supplies a fresh directory and the
 * tests count its entries to see when a spill appears and when it goes.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "http/live.h"
#include "http/multipart.h"
#include "http/router.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "support/trickle_body.h"
#include "support/wait_until.h"

namespace brl::http {
namespace {

using testing::Client;
using testing::Live;

// The four leading dashes belong to the boundary itself. Build puts two more in front, so a
// delimiter line in the body starts with six.
const std::string kB = "----brlTestBoundary7MA4YWxk";

// An empty filename makes the part a plain value, and an empty ctype leaves out its Content-Type
// line.
struct PartSpec {
  std::string name, filename, data, ctype = {};
};

// Names, filenames and data go in unescaped, so a quote in a name would end it early, and a
// backslash reaches the parser as it is. The line break written after the data belongs to the next
// delimiter, not to the part.
std::string Build(const std::vector<PartSpec>& parts, const std::string& b = kB) {
  std::string out;
  for (auto& p : parts) {
    out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) out += "; filename=\"" + p.filename + "\"";
    out += "\r\n";
    if (!p.ctype.empty()) out += "Content-Type: " + p.ctype + "\r\n";
    out += "\r\n" + p.data + "\r\n";
  }
  out += "--" + b + "--\r\n";
  return out;
}

// A body handed out a few bytes at a time, as a slow network would.
using brl::testing::TrickleBody;

// A failed open is recorded as a test failure, but a failed read just gives an empty string.
// Compare the result with non-empty data, as the callers here do, or a failed read would pass for
// an empty file.
std::string ReadAllOf(const FileHeader& fh) {
  auto r = fh.Open();
  BRL_EXPECT_OK(r);
  if (!r) return {};
  auto s = ReadAll(**r, 1 << 30);
  return s ? *s : std::string();
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  // Directory iteration has no fixed order, so tests rely on the number of names and not on their
  // positions.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  brl::testing::TempDir tmp_{"http-test"};
  std::string dir_;
};

TEST(Multipart, ValuesAndFilesAtAnyReadSize) {
  // The data holds a line break and two dashes, the start of a delimiter, which the parser must
  // give back as data once the rest does not match.
  const char raw[] = "\x00\x01\r\n--not-the-boundary\r\n\xff";
  // The explicit length keeps the leading zero byte, where a plain C string would end, and drops
  // the literal's terminator.
  std::string binary(raw, sizeof raw - 1);
  std::string body = Build({{"path", "", "2024/Session A"},
                            {"file", "a.jpg", "JPEGDATA", "image/jpeg"},
                            {"relative_path", "", "Session A/a.jpg"},
                            {"file", "C:\\Users\\x\\b.png", binary},
                            {"file", "", "\r\n--" + kB + "X is data too"}});
  // A step of 1 splits each delimiter across reads, while 1 << 20 is larger than the whole body.
  for (size_t step : {1ul, 3ul, 7ul, 64ul, 1ul << 20}) {
    SCOPED_TRACE(step);
    TrickleBody tb(body, step);
    auto form = ReadMultipartForm(tb, kB, {});
    BRL_ASSERT_OK(form);
    auto& f = **form;
    EXPECT_EQ(f.value["path"], std::vector<std::string>{"2024/Session A"});
    EXPECT_EQ(f.value["relative_path"], std::vector<std::string>{"Session A/a.jpg"});
    ASSERT_EQ(f.file["file"].size(), 2u);
    EXPECT_EQ(f.file["file"][0].filename, "a.jpg");
    EXPECT_EQ(f.file["file"][0].header.Get("Content-Type"), "image/jpeg");
    EXPECT_EQ(ReadAllOf(f.file["file"][0]), "JPEGDATA");
    // Of the path the client sent, C:\Users\x\b.png, just the last component is kept.
    EXPECT_EQ(f.file["file"][1].filename, "b.png");
    EXPECT_EQ(ReadAllOf(f.file["file"][1]), binary);
    EXPECT_EQ(f.file["file"][1].size, static_cast<int64_t>(binary.size()));
    // Without a filename the part lands among the values, although two files share its field name.
    // A boundary followed directly by X is no delimiter, so it stays in the data along with its
    // leading line break.
    EXPECT_EQ(f.value["file"], std::vector<std::string>{"\r\n--" + kB + "X is data too"});
  }
}

TEST_F(TempDirTest, SpillsBeyondMemoryLimitAndRemovesWithLastHolder) {
  std::string big(5000, 'x');
  std::string body = Build({{"small", "s.bin", "tiny"}, {"big", "b.bin", big}, {"after", "c.bin", "0123456789"}});
  StringBody sb(body);
  MultipartLimits lim;
  // The files of 4 and 10 bytes fit in 100 together, and the one of 5000 between them does not.
  // That the last stays in memory shows a spilled file does not use up the room for those after
  // it.
  lim.max_memory = 100;
  lim.temp_dir = dir_;
  auto form = ReadMultipartForm(sb, kB, lim);
  BRL_ASSERT_OK(form);
  auto& f = **form;
  EXPECT_TRUE(f.file["small"][0].InMemory());
  ASSERT_FALSE(f.file["big"][0].InMemory());
  EXPECT_TRUE(f.file["after"][0].InMemory());
  std::string tp = f.file["big"][0].TempPath();
  EXPECT_EQ(tp.rfind(dir_ + "/brl-upload-", 0), 0u) << tp;
  EXPECT_EQ(ReadAllOf(f.file["big"][0]), big);
  EXPECT_EQ(Files().size(), 1u);

  // The copy must be taken before the reset, which destroys the form and leaves f dangling.
  FileHeader kept = f.file["big"][0];
  form->reset();
  EXPECT_EQ(Files().size(), 1u) << "a copy still holds the spilled data";
  EXPECT_EQ(ReadAllOf(kept), big);
  // Overwriting the last holder is what deletes the file.
  kept = FileHeader{};
  EXPECT_TRUE(Files().empty());
}

TEST_F(TempDirTest, RemoveAllAndFailureCleanUp) {
  std::string body = Build({{"big", "b.bin", std::string(1000, 'y')}});
  {
    StringBody sb(body);
    MultipartLimits lim{.max_memory = 10, .temp_dir = dir_};
    auto form = ReadMultipartForm(sb, kB, lim);
    BRL_ASSERT_OK(form);
    EXPECT_EQ(Files().size(), 1u);
    (*form)->RemoveAll();
    EXPECT_TRUE(Files().empty());
    // The header is still listed after RemoveAll, but its data can no longer be opened.
    EXPECT_FALSE((*form)->file["big"][0].Open());
  }
  // A form that fails after a spill leaves nothing behind.
  std::string broken = body.substr(0, body.size() - 10);
  // The part's header takes about 100 bytes, so the cut at 900 falls some 800 bytes into the file
  // data, far past the 10 allowed in memory.
  broken = Build({{"big", "b.bin", std::string(1000, 'y')}}).substr(0, 900);
  StringBody sb(broken);
  MultipartLimits lim{.max_memory = 10, .temp_dir = dir_};
  auto form = ReadMultipartForm(sb, kB, lim);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "multipart: NextPart: unexpected EOF");
  EXPECT_TRUE(Files().empty());
}

TEST(Multipart, PartLimit) {
  // One path value comes first, then files at odd i and values at even i. For n = 1000, i runs
  // from 1 to 999 and gives 500 files.
  auto parts = [](size_t n) {
    std::vector<PartSpec> ps;
    ps.push_back({"path", "", "."});
    for (size_t i = 1; i < n; i++) ps.push_back({i % 2 ? "file" : "relative_path", i % 2 ? "p.jpg" : "", "d"});
    return Build(ps);
  };
  {
    StringBody sb(parts(1000));
    auto form = ReadMultipartForm(sb, kB, {});
    BRL_ASSERT_OK(form);
    EXPECT_EQ((*form)->file["file"].size(), 500u);
  }
  {
    // These are 500 files and 501 values, so the limit of 1000 applies to both kinds together.
    StringBody sb(parts(1001));
    auto form = ReadMultipartForm(sb, kB, {});
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().message(), "multipart: message too large");
  }
}

TEST(Multipart, ValuesBeyondTheirAllowance) {
  StringBody sb(Build({{"v", "", std::string(2000, 'a')}}));
  // A value over its allowance fails the whole form instead of spilling to disk as a file would.
  MultipartLimits lim{.max_memory = 0, .max_value_bytes = 1000};
  auto form = ReadMultipartForm(sb, kB, lim);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "multipart: message too large");
}

TEST(Multipart, MalformedInput) {
  struct Case {
    std::string name, body, want;
  };
  std::string ok = Build({{"a", "", "1"}});
  // Input that ends before a part's data begins, even within its headers, reports EOF. Input that
  // ends inside the data reports unexpected EOF.
  std::vector<Case> cases = {
      {"empty body", "", "multipart: NextPart: EOF"},
      {"no boundary at all", "hello world\r\n", "multipart: NextPart: EOF"},
      {"no closing boundary", "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1",
       "multipart: NextPart: unexpected EOF"},
      {"header without colon", "--" + kB + "\r\nContent-Disposition form-data\r\n\r\n1\r\n--" + kB + "--\r\n",
       "multipart: NextPart: malformed MIME header line: Content-Disposition form-data"},
      {"headers never end", "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n",
       "multipart: NextPart: EOF"},
      {"junk after delimiter",
       "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + kB + "   junk\r\n",
       "multipart: NextPart: expecting a new Part; got line \"   junk\""},
      {"header too large", "--" + kB + "\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n1\r\n--" + kB + "--\r\n",
       "multipart: NextPart: header too large"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringBody sb(c.body);
    auto form = ReadMultipartForm(sb, kB, {});
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().message(), c.want);
  }
  StringBody good(ok);
  BRL_EXPECT_OK(ReadMultipartForm(good, kB, {}));

  struct CT {
    std::string ct, want;
  };
  // The media type matches in any letter case, and a quoted boundary may hold spaces and
  // semicolons. An unclosed quote is reported as a wrong type, not as a missing boundary.
  std::vector<CT> cts = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data; boundary=\"a b;c\"", "a b;c"},
      {"Multipart/Form-Data;boundary=x", "x"},
      {"multipart/form-data", "no multipart boundary param in Content-Type"},
      {"text/plain; boundary=x", "request Content-Type isn't multipart/form-data"},
      {"", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data; boundary=\"unclosed", "request Content-Type isn't multipart/form-data"},
  };
  for (auto& c : cts) {
    auto b = MultipartBoundary(c.ct);
    EXPECT_EQ(b ? *b : b.error().message(), c.want) << c.ct;
  }
}

TEST_F(TempDirTest, OverHTTPWithSpillAndCleanupAtRequestEnd) {
  // Atomic because the handler writes it on a server thread while the test reads it on its own.
  std::atomic<size_t> during{0};
  brl::testing::TempDir answers("answers");
  Router r;
  r.Post("/imports/upload-batch", [&](ResponseWriter& w, Request& req) {
    // As the program's router sets them: answers spill into the installation's
    // temporary folder, uploads into the program's own.
    req.spill_dir = answers.path();
    req.upload_dir = dir_;
    // With 1024 bytes of memory the file of 100000 spills and the one of 1 byte does not, hence
    // the single file counted below.
    auto st = req.ParseMultipartForm(1024);
    if (!st) {
      Error(w, "Failed to parse form: " + st.error().message(), 400);
      return;
    }
    during = Files().size();
    auto mp = req.Multipart();
    std::string out = "path=" + req.FormValue("path") + " files=" + std::to_string(mp->file["file"].size());
    for (auto& fh : mp->file["file"]) out += " " + fh.filename + ":" + std::to_string(fh.size);
    (void)w.Write(out);
  });
  // Declared after the router and all that the handler captures, so the server shuts down before
  // any of them is destroyed.
  Live live(r.AsHandler());
  std::string body =
      Build({{"path", "", "Event 1"}, {"file", "a.jpg", std::string(100000, 'z')}, {"file", "b.jpg", "b"}});
  auto resp = testing::Fetch(live.port, "POST", "/imports/upload-batch",
                             "Content-Type: multipart/form-data; boundary=" + kB + "\r\n", body);
  BRL_ASSERT_OK(resp);
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "path=Event 1 files=2 a.jpg:100000 b.jpg:1");
  EXPECT_EQ(during.load(), 1u);
  EXPECT_TRUE(brl::testing::Names(answers.path()).empty());
  // The request is over once the answer is out; the worker lets go a moment later.
  (void)brl::testing::WaitUntil([&] { return Files().empty(); });
  EXPECT_TRUE(Files().empty());

  auto bad = testing::Fetch(live.port, "POST", "/imports/upload-batch", "Content-Type: text/plain\r\n", "x");
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "Failed to parse form: request Content-Type isn't multipart/form-data\n");
}

}  // namespace
}  // namespace brl::http
