/*
 * Exercises static file serving from disk and from memory, mostly through real HTTP requests to a
 * live server. The Files fixture writes a small tree with one fixed modification time, mounts its
 * public folder under /files/ and starts the server, so a test sends a target and compares status,
 * headers and body. A secret file lies beside the public folder, which lets the path tests tell an
 * escape by its content. The MemFiles tests put the same handler over an in-memory tree and expect
 * the same answers. The last test checks the HTTP date functions on which Last-Modified and the
 * conditional requests depend.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "http/files.h"
#include "http/live.h"
#include "http/router.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::http {
namespace {

using testing::Fetch;
using testing::Live;

// Each byte is distinct, so a body shows which offsets were sent: digit n sits at offset n, 'a' at
// 10 and 'j' at 19.
const std::string kText = "0123456789abcdefghij";  // 20 bytes
// The length is given because the data holds NUL bytes; without it the string would end after the
// first 8 bytes. Eight signature bytes, four length bytes and IHDR make 16.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Writes a file, creating its parent folders first, and gives it a fixed modification time so
// tests can compare dates as literal text. The stream is a temporary that closes at the end of its
// statement. That must come before utime, since a later flush would set the time to now again.
void Put(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  struct utimbuf t {
    784111777, 784111777
  };  // Sun, 06 Nov 1994 08:49:37 GMT
  ::utime(path.c_str(), &t);
}

// Each test gets its own folder, router and server, so a test may change or delete files without
// touching the others.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    pub_ = dir_ + "/public";
    // Sits one level above the served folder, so reaching it takes a path that climbs out of the
    // root.
    Put(dir_ + "/secret.txt", "TOPSECRET");
    Put(pub_ + "/a.txt", kText);
    Put(pub_ + "/css/app.css", "body{}");
    // Differs from its neighbour only in case and holds the same text, so the expectations hold
    // even where a file system folds the two names into one.
    Put(pub_ + "/css/APP.CSS", "body{}");
    Put(pub_ + "/js/cart.js", "let a;");
    Put(pub_ + "/img/p.webp", "RIFF0000WEBPVP8 ");
    Put(pub_ + "/img/i.svg", "<svg/>");
    // With no extension to go by, the type of this file has to come from its first bytes.
    Put(pub_ + "/img/noext", kPng);
    Put(pub_ + "/fonts/f.woff2", "wOF2");
    Put(pub_ + "/manifest.json", "{}");
    Put(pub_ + "/site.webmanifest", "{}");
    Put(pub_ + "/list/a&b.txt", "x");
    Put(pub_ + "/list/b c.txt", "x");
    Put(pub_ + "/list/sub/z.txt", "x");
    Put(pub_ + "/withindex/index.html", "<h1>index</h1>");
    // The prefix is stripped before the file server runs, so it looks up names relative to pub_:
    // /files/css/app.css becomes css/app.css.
    router_.Handle("/files/*", StripPrefix("/files/", FileServer(DirFS(pub_))));
    live_ = std::make_unique<Live>(router_.AsHandler());
  }
  // Drops the server before the router and the temporary folder it serves from are destroyed.
  void TearDown() override { live_.reset(); }
  // Sends one GET to the fixture's server. The headers argument is raw header text, so each line
  // in it must bring its own "\r\n".
  Result<testing::Resp> Get(const std::string& target, const std::string& headers = "") {
    return Fetch(live_->port, "GET", target, headers);
  }
  // Members are destroyed in reverse order, so the folder, declared first, outlasts the router and
  // the server.
  brl::testing::TempDir tmp_{"files-test"};
  std::string dir_, pub_;
  Router router_;
  std::unique_ptr<Live> live_;
};

TEST_F(Files, WholeFileHeadersAndHead) {
  auto r = Get("/files/a.txt");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kText);
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->headers.Get("Content-Length"), "20");
  EXPECT_EQ(r->headers.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(r->headers.Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

  // HEAD must announce the length GET would send, 20, while sending no body.
  auto h = Fetch(live_->port, "HEAD", "/files/a.txt");
  BRL_ASSERT_OK(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->headers.Get("Content-Length"), "20");
  EXPECT_TRUE(h->body.empty());
}

TEST_F(Files, ContentTypes) {
  // Covers three ways to a type: by extension, by extension in another case (APP.CSS), and by
  // content for the file without an extension.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/files/css/app.css", "text/css; charset=utf-8"},
      {"/files/css/APP.CSS", "text/css; charset=utf-8"},
      {"/files/js/cart.js", "text/javascript; charset=utf-8"},
      {"/files/img/p.webp", "image/webp"},
      {"/files/img/i.svg", "image/svg+xml"},
      {"/files/img/noext", "image/png"},
      {"/files/fonts/f.woff2", "font/woff2"},
      {"/files/manifest.json", "application/json"},
      {"/files/site.webmanifest", "application/manifest+json"},
  };
  for (auto& [path, ct] : cases) {
    auto r = Get(path);
    BRL_ASSERT_OK(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->headers.Get("Content-Type"), ct) << path;
  }
  EXPECT_EQ(TypeByExtension(".jpg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".JPEG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".png"), "image/png");
  EXPECT_EQ(TypeByExtension(".gif"), "image/gif");
  EXPECT_EQ(TypeByExtension(".ico"), "image/x-icon");
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  // An unknown extension gives an empty string rather than a default type, so a caller can tell
  // that the name settled nothing.
  EXPECT_EQ(TypeByExtension(".unknown"), "");
}

// Walks single ranges over the 20-byte file, then a two-part answer and the If-Range condition.
TEST_F(Files, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  std::vector<Case> cases = {
      {"bytes=0-4", 206, "01234", "bytes 0-4/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-3", 206, "hij", "bytes 17-19/20"},
      {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
      {"bytes=-100", 206, kText, "bytes 0-19/20"},
      {"bytes=20-", 416, "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=30-40", 416, "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"bytes=abc", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
      {"bytes=0-19,0-19", 200, kText, ""},  // more than the file: ignored
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = Get("/files/a.txt", "Range: " + c.range + "\r\n");
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->headers.Get("Content-Range"), c.content_range);
  }
  // Two ranges of two bytes each total 4, below the file's 20, so the answer is multipart instead
  // of the whole file.
  auto multi = Get("/files/a.txt", "Range: bytes=0-1,5-6\r\n");
  BRL_ASSERT_OK(multi);
  EXPECT_EQ(multi->status, 206);
  std::string ct = multi->headers.Get("Content-Type");
  // rfind with position 0 tests for a prefix. It is an assertion because the boundary is cut from
  // this text next.
  ASSERT_EQ(ct.rfind("multipart/byteranges; boundary=", 0), 0u);
  // The prefix just checked holds a single '=', at its end, so what follows it is the boundary.
  std::string b = ct.substr(ct.find('=') + 1);
  // The boundary is read from the answer, so the test depends on no particular value. Each part
  // repeats the file's own type and its own Content-Range, and the last delimiter ends with two
  // extra dashes.
  EXPECT_EQ(multi->body,
            "--" + b + "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01\r\n--" +
                b + "\r\nContent-Range: bytes 5-6/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n56\r\n--" + b +
                "--\r\n");
  // An If-Range date that does not match serves the whole file.
  auto ir = Get("/files/a.txt", "Range: bytes=0-1\r\nIf-Range: Mon, 07 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(ir->status, 200);
  // The date equals the file's modification time, so the range is honoured.
  auto irok = Get("/files/a.txt", "Range: bytes=0-1\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(irok->status, 206);
}

// A date equal to or later than the modification time gives 304, an earlier one gives the file.
// The first three rows are one instant in the three HTTP date forms; a date that cannot be parsed
// is ignored and gives 200.
TEST_F(Files, ConditionalByModificationTime) {
  std::vector<std::pair<std::string, int>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 304}, {"Sunday, 06-Nov-94 08:49:37 GMT", 304},
      {"Sun Nov  6 08:49:37 1994", 304},      {"Mon, 07 Nov 1994 00:00:00 GMT", 304},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 200}, {"garbage", 200},
  };
  for (auto& [date, status] : cases) {
    auto r = Get("/files/a.txt", "If-Modified-Since: " + date + "\r\n");
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, status) << date;
    if (status == 304) {
      EXPECT_TRUE(r->body.empty());
      // The type describes a body, and a 304 has none, so the header must be gone as well.
      EXPECT_FALSE(r->headers.Has("Content-Type"));
    }
  }
  // The file changed a day after the date given, so the precondition fails with 412.
  auto pre = Get("/files/a.txt", "If-Unmodified-Since: Sat, 05 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(pre->status, 412);
}

// A folder asked for with a trailing slash answers with its index.html if it has one and with a
// listing otherwise; names in the wrong form are redirected.
TEST_F(Files, FoldersListingIndexAndRedirects) {
  auto l = Get("/files/list/");
  BRL_ASSERT_OK(l);
  EXPECT_EQ(l->status, 200);
  EXPECT_EQ(l->headers.Get("Content-Type"), "text/html; charset=utf-8");
  // The link and the visible text are escaped differently: a space is %20 in the href but stays a
  // space in the text, while '&' becomes &amp; in both. Folders carry a trailing slash.
  EXPECT_EQ(l->body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\n"
            "<a href=\"b%20c.txt\">b c.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "</pre>\n");
  // The index replaces the listing under the same URL, without a redirect.
  auto idx = Get("/files/withindex/");
  EXPECT_EQ(idx->body, "<h1>index</h1>");
  EXPECT_EQ(idx->headers.Get("Content-Type"), "text/html; charset=utf-8");

  // Locations are relative because the file server sees the path without /files/. A client
  // resolves them against the target: "list/" from /files/list gives /files/list/, and "../a.txt"
  // from /files/a.txt/ gives /files/a.txt. The query string is carried over.
  std::vector<std::tuple<std::string, int, std::string>> redirects = {
      {"/files/list", 301, "list/"},
      {"/files/list?x=1", 301, "list/?x=1"},
      {"/files/withindex/index.html", 301, "./"},
      {"/files/a.txt/", 301, "../a.txt"},
  };
  for (auto& [target, status, loc] : redirects) {
    auto r = Get(target);
    EXPECT_EQ(r->status, status) << target;
    EXPECT_EQ(r->headers.Get("Location"), loc) << target;
  }
  auto missing = Get("/files/nothing.jpg");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
}

// Tries to climb out with plain dots, percent-encoded dots and slashes in both cases, backslashes,
// NUL bytes and absolute paths.
TEST_F(Files, PathsNeverLeaveTheRoot) {
  std::vector<std::string> targets = {
      "/files/../secret.txt",
      "/files/%2e%2e/secret.txt",
      "/files/%2e%2e%2fsecret.txt",
      "/files/%2E%2E%2Fsecret.txt",
      "/files/css/..%2f..%2fsecret.txt",
      "/files/..%5csecret.txt",
      "/files/css/..%5c..%5csecret.txt",
      "/files/..\\secret.txt",
      "/files/%00",
      "/files/a.txt%00.jpg",
      "/files/%2fetc%2fpasswd",
      "/files//etc/passwd",
      "/files/" + dir_ + "/secret.txt",
      "/files/....//secret.txt",
  };
  for (auto& t : targets) {
    auto r = Get(t);
    BRL_ASSERT_OK(r) << t;
    // The exact status is left open, since a redirect, a bad request and a missing file all keep
    // the content inside; only 200 is ruled out.
    EXPECT_NE(r->status, 200) << t;
    EXPECT_EQ(r->body.find("TOPSECRET"), std::string::npos) << t;
    // The text "root:" would give away the system's passwd file, the goal of the two /etc targets.
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << t;
  }
}

// The names a folder is asked for directly, as a route may: a plain one is
// looked up as it is, any other is checked whole and never leads out.
TEST_F(Files, NamesAskedOfAFolderStayInsideIt) {
  // A colon is an ordinary character in a POSIX file name, so this file lands in the public
  // folder. Its text differs from the secret, so finding it would not count as an escape.
  Put(pub_ + "/C:secret.txt", "INSIDE");
  auto fs = DirFS(pub_);
  for (const char* name : {"../secret.txt", "css/../../secret.txt", "..\\secret.txt", "css\\..\\..\\secret.txt",
                           "C:../secret.txt", "c:/secret.txt", "/secret.txt", "css//../../secret.txt"}) {
    auto found = fs->StatOpen(name);
    // A refused name or a result without a file passes at once; a file that does open is judged by
    // its content below.
    if (!found || !found->file) continue;
    char buf[64] = {};
    auto n = found->file->ReadAt(buf, sizeof buf, 0);
    BRL_ASSERT_OK(n) << name;
    // Only the *n bytes that were read are searched, not the zeroed rest of the buffer.
    EXPECT_EQ(std::string_view(buf, *n).find("TOPSECRET"), std::string_view::npos) << name;
  }
  // The last two names are not in clean form but stay inside the folder, so they must still find
  // the file.
  for (const char* name : {"a.txt", "css/app.css", "list/b c.txt", "list/a&b.txt", "css/./app.css", "css//app.css"}) {
    auto found = fs->StatOpen(name);
    BRL_ASSERT_OK(found) << name;
    EXPECT_FALSE(found->info.dir) << name;
    EXPECT_TRUE(found->file) << name;
  }
}

// Every request finds the file as it is then: a change on disk, a file
// renamed over the name or one removed shows at once.
TEST_F(Files, EachRequestSeesTheFileAsItIsNow) {
  // This first request matters: anything the server kept from it would show up as stale content in
  // the steps that follow.
  ASSERT_EQ(Get("/files/a.txt")->body, kText);
  // 31 bytes against the former 20, so a stale length would cut the body short and fail the
  // Content-Length check.
  const std::string changed = "changed, and longer than before";
  std::ofstream(pub_ + "/a.txt", std::ios::binary | std::ios::trunc) << changed;
  // 784111777 + 86400 seconds, exactly one day later. Setting the time by hand keeps the expected
  // header fixed.
  struct utimbuf later {
    784198177, 784198177
  };  // a day on
  ASSERT_EQ(::utime((pub_ + "/a.txt").c_str(), &later), 0);
  auto r = Get("/files/a.txt");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, changed);
  EXPECT_EQ(r->headers.Get("Content-Length"), std::to_string(changed.size()));
  EXPECT_EQ(r->headers.Get("Last-Modified"), "Mon, 07 Nov 1994 08:49:37 GMT");
  // The old time no longer holds.
  auto since = Get("/files/a.txt", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(since->status, 200);
  EXPECT_EQ(since->body, changed);
  // The new time is the one that now yields 304.
  EXPECT_EQ(Get("/files/a.txt", "If-Modified-Since: Mon, 07 Nov 1994 08:49:37 GMT\r\n")->status, 304);

  // Put gives the new file the original 1994 date, so the replacement is older than the file it
  // replaces. A check that looked only for newer times would miss it.
  Put(dir_ + "/new.txt", "renamed over it");
  std::filesystem::rename(dir_ + "/new.txt", pub_ + "/a.txt");
  EXPECT_EQ(Get("/files/a.txt")->body, "renamed over it");

  std::filesystem::remove(pub_ + "/a.txt");
  auto gone = Get("/files/a.txt");
  BRL_ASSERT_OK(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, "404 page not found\n");
  // The name is a folder now.
  std::filesystem::create_directory(pub_ + "/a.txt");
  // The same name now leads to a folder, so the answer turns from 404 into a redirect that adds
  // the slash.
  auto dir = Get("/files/a.txt");
  EXPECT_EQ(dir->status, 301);
  EXPECT_EQ(dir->headers.Get("Location"), "a.txt/");
}

// Files and folders are served, nothing else: a pipe under a served name is
// missing, and asking for it holds no thread waiting for a writer.
TEST_F(Files, APipeIsNotAFile) {
  // Opening a pipe for reading normally blocks until someone opens it for writing, and no one does
  // here, so a plain open would hang the request.
  ASSERT_EQ(::mkfifo((pub_ + "/pipe").c_str(), 0644), 0);
  for (const char* target : {"/files/pipe", "/files/pipe/"}) {
    auto r = Get(target);
    BRL_ASSERT_OK(r) << target;
    EXPECT_EQ(r->status, 404) << target;
  }
  // An ordinary file must still be answered after the two pipe requests.
  EXPECT_EQ(Get("/files/a.txt")->status, 200);
}

// Repeats the main disk cases over a tree held in memory: type of answer, range, 304, listing,
// index and paths that climb.
TEST(MemFiles, SameRulesAsDisk) {
  auto mt = std::chrono::system_clock::from_time_t(784111777);
  auto mem = std::make_shared<MemFS>();
  mem->Add("static/js/cart.js", "function showRecallModal(){}", mt);
  mem->Add("static/css/app.css", "body{}", mt);
  mem->Add("static/index.html", "<p>home</p>", mt);
  // Lies outside the static subtree, so the server built on that subtree must not reach it.
  mem->Add("other/x.txt", "no");
  // Sub re-roots the tree: static/js/cart.js is js/cart.js below it. A prefix with nothing under
  // it gives an error, as the check on "missing" shows.
  auto sub = mem->Sub("static");
  BRL_ASSERT_OK(sub);
  EXPECT_FALSE(mem->Sub("missing"));
  Router r;
  r.Handle("/static/*", StripPrefix("/static/", FileServer(*sub)));
  Live live(r.AsHandler());

  auto js = Fetch(live.port, "GET", "/static/js/cart.js");
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->body, "function showRecallModal(){}");
  EXPECT_EQ(js->headers.Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Bytes 0 to 7 inclusive are eight bytes, the word "function".
  auto range = Fetch(live.port, "GET", "/static/js/cart.js", "Range: bytes=0-7\r\n");
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "function");
  auto nm = Fetch(live.port, "GET", "/static/css/app.css", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(nm->status, 304);
  auto list = Fetch(live.port, "GET", "/static/js/");
  EXPECT_NE(list->body.find("<a href=\"cart.js\">cart.js</a>"), std::string::npos);
  EXPECT_EQ(Fetch(live.port, "GET", "/static/")->body, "<p>home</p>");
  // A climbing path is sent to its clean form before any route runs; that one is not served here.
  auto climb = Fetch(live.port, "GET", "/static/../other/x.txt");
  EXPECT_EQ(climb->status, 301);
  EXPECT_EQ(climb->headers.Get("Location"), "/other/x.txt");
  EXPECT_EQ(Fetch(live.port, "GET", "/other/x.txt")->status, 404);
  // With the slash encoded there is no redirect to a clean form as above; the request ends in 404.
  EXPECT_EQ(Fetch(live.port, "GET", "/static/%2e%2e%2fother/x.txt")->status, 404);
  EXPECT_EQ(Fetch(live.port, "GET", "/static/nope.js")->status, 404);
}

// A large embedded file goes out of its sealed memory copy: the same bytes,
// whole, in ranges and for HEAD, as a small one copied from memory, also when
// the tree that held it is gone before the answer is read.
TEST(MemFiles, LargeFilesServeTheSameBytes) {
  auto mt = std::chrono::system_clock::from_time_t(784111777);
  // The odd 123 bytes keep the size off a multiple of the threshold.
  std::string big(kMemFileSendFrom * 4 + 123, '\0');
  // Multiplying by 7 steps through the 26 letters (a, h, o, v, c and so on), and i / 251 shifts
  // the pattern by one letter every 251 bytes. Without that shift the data would repeat every 26
  // bytes, and a read from a wrong offset could go unnoticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  auto mem = std::make_shared<MemFS>();
  mem->Add("js/big.js", big, mt);
  // The edge file has exactly the threshold size and the small one a byte less, so both sides of
  // the switch are covered.
  mem->Add("js/edge.js", big.substr(0, kMemFileSendFrom), mt);
  mem->Add("js/small.js", big.substr(0, kMemFileSendFrom - 1), mt);
  // More than the socket takes at once: the rest goes out after the handler.
  std::string huge;
  while (huge.size() < (6 << 20)) huge += big;
  // Whole copies of big are appended until the size reaches at least 6 MiB.
  mem->Add("js/huge.js", huge, mt);
  Router r;
  r.Handle("/static/*", StripPrefix("/static/", FileServer(mem)));
  mem.reset();  // the routes hold the tree now
  Live live(r.AsHandler());

  struct Case {
    const char* path;
    std::string want;
  };
  for (const Case& c :
       {Case{"/static/js/big.js", big}, Case{"/static/js/edge.js", big.substr(0, kMemFileSendFrom)},
        Case{"/static/js/small.js", big.substr(0, kMemFileSendFrom - 1)}, Case{"/static/js/huge.js", huge}}) {
    SCOPED_TRACE(c.path);
    auto whole = Fetch(live.port, "GET", c.path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->headers.Get("Content-Length"), std::to_string(c.want.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(whole->body == c.want);
    auto range = Fetch(live.port, "GET", c.path, "Range: bytes=1000-1999\r\n");
    EXPECT_EQ(range->status, 206);
    // The range 1000-1999 includes both ends, hence 1000 bytes from offset 1000.
    EXPECT_TRUE(range->body == c.want.substr(1000, 1000));
    auto tail = Fetch(live.port, "GET", c.path, "Range: bytes=-5\r\n");
    EXPECT_TRUE(tail->body == c.want.substr(c.want.size() - 5));
    auto multi = Fetch(live.port, "GET", c.path, "Range: bytes=0-3,10-13\r\n");
    EXPECT_EQ(multi->status, 206);
    // Only the presence of both parts is checked here; the exact multipart layout is pinned in the
    // Ranges test.
    EXPECT_NE(multi->body.find(c.want.substr(0, 4)), std::string::npos);
    EXPECT_NE(multi->body.find(c.want.substr(10, 4)), std::string::npos);
    auto head = Fetch(live.port, "HEAD", c.path);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers.Get("Content-Length"), std::to_string(c.want.size()));
    EXPECT_TRUE(head->body.empty());
  }
}

// Formatting yields a single form, while parsing accepts three.
TEST(HTTPDate, FormatAndParse) {
  auto t = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Leap day, fractions of a second dropped, before 1970.
  EXPECT_EQ(FormatHTTPDate(std::chrono::system_clock::from_time_t(1709251199) + std::chrono::milliseconds(999)),
            "Thu, 29 Feb 2024 23:59:59 GMT");
  // One second before the epoch has to fall on the previous day, so the split into days must round
  // down, not toward zero.
  EXPECT_EQ(FormatHTTPDate(std::chrono::system_clock::from_time_t(-1)), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(FormatHTTPDate(std::chrono::system_clock::from_time_t(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
  // All three forms name the same instant. The two-digit year 94 is read as 1994, and the form
  // without a zone is taken as GMT.
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  EXPECT_EQ(ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
  EXPECT_EQ(ParseHTTPDate("Sun Nov  6 08:49:37 1994"), t);
  // A zone other than GMT, an unknown month and empty text give no value rather than a guessed
  // time.
  EXPECT_FALSE(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 PST"));
  EXPECT_FALSE(ParseHTTPDate("Sun, 06 Foo 1994 08:49:37 GMT"));
  EXPECT_FALSE(ParseHTTPDate(""));
}

}  // namespace
}  // namespace brl::http
