// The log, what's-new and troubleshooting pages over 127.0.0.1 with real log files.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/status_matchers.h"
#include "system/logs.h"
#include "system/troubleshooting.h"
#include "system/whats_new.h"
#include "system_fixture.h"

namespace brl::testing {
namespace {

// The text inside the log page's pre element.
std::string LogShown(const std::string& page) {
  // The tag is left open here because more attributes may follow the id; the next '>' ends it. The
  // result is the raw markup, still escaped, and "<no pre>" keeps a missing element apart from an
  // empty log.
  const std::string open = "<pre id=\"log-content\"";
  size_t a = page.find(open);
  if (a == std::string::npos) return "<no pre>";
  a = page.find('>', a) + 1;
  return page.substr(a, page.find("</pre>", a) - a);
}

void WriteFile(const std::string& path, const std::string& data) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // request can read it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Numbered lines of plain text filling n bytes exactly (the last line cut).
std::string Lines(size_t n) {
  // Each of the first ten lines has 30 bytes, so Lines(100) is three whole lines and the first 10
  // bytes of the fourth, without a final break.
  std::string out;
  for (int i = 0; out.size() < n; ++i) out += "line " + std::to_string(i) + " of the application log\n";
  out.resize(n);
  return out;
}

size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  // Moves on by one character, not by the length of what, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Content of at most n bytes comes back whole. Longer content is cut to its last n bytes and then
// loses everything up to and including the first break there, so that no half line is shown. Nine
// x's and a break with n = 4 leave "xxx" and the break in the window, and nothing follows that
// break.
TEST(Tail, Cases) {
  struct Case {
    std::string content;
    size_t n;
    std::string want;
  } cases[] = {
      {"short\nlog\n", 100, "short\nlog\n"},
      {"abcdef", 6, "abcdef"},
      {"first\nsecond\nthird\n", 10, "third\n"},  // "nd\nthird\n" -> after the first break
      {"no breaks at all here", 5, " here"},      // none in the window: whole
      {"xxxxxxxxx\n", 4, ""},                     // the window ends in its only break
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(system::tail(c.content, c.n), c.want) << c.content;
}

TEST_F(SystemTest, LogViewShowsTheTailOfTheRealFile) {
  const std::string big = Lines(600000);
  // Needs big to be at least as long as the view's window: the subtraction is unsigned and would
  // wrap round, and substr would throw.
  const std::string window = big.substr(big.size() - system::kLogViewBytes);
  struct Case {
    std::string name;
    std::string content;
    std::string want;
  } cases[] = {
      {"100 bytes whole", Lines(100), Lines(100)},
      {"600000 bytes cut", big, window.substr(window.find('\n') + 1)},
      {"exactly the window", Lines(system::kLogViewBytes), Lines(system::kLogViewBytes)},
      {"window ending in its only break", std::string(100, 'a') + std::string(system::kLogViewBytes - 1, 'b') + "\n",
       ""},
  };
  for (const auto& c : cases) {
    // Every case rewrites the same file under the same session, so the page has to read the file
    // anew for each request.
    WriteFile(LogFile(), c.content);
    auto r = Get("/logs");
    BRL_ASSERT_OK(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<title>Logs - Brindlow</title>"), std::string::npos) << c.name;
    EXPECT_NE(r->body.find("id=\"admin-content\""), std::string::npos) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two whole logs.
    EXPECT_TRUE(LogShown(r->body) == c.want) << c.name << ": shown " << LogShown(r->body).size() << " bytes";
  }
  // The first line of a 100-byte log is there, and markup in the log is text.
  WriteFile(LogFile(), "<b>bold</b> & more\n");
  EXPECT_EQ(LogShown(Get("/logs")->body), "&lt;b&gt;bold&lt;/b&gt; &amp; more\n");
}

TEST_F(SystemTest, MissingOrUnreadableLog) {
  // Without a log the page still answers 200 and puts its message where the log would be, while
  // the download has nothing to send and answers 404.
  fs::remove(LogFile());
  auto view = Get("/logs");
  EXPECT_EQ(view->status, 200);
  EXPECT_EQ(LogShown(view->body), "No logs yet.");
  auto dl = Get("/logs/download");
  EXPECT_EQ(dl->status, 404);
  EXPECT_EQ(dl->body, "No logs yet.\n");
  EXPECT_EQ(dl->headers.Get("Content-Type"), "text/plain; charset=utf-8");

  // A folder in the file's place exists but cannot be read as a file. Unlike withdrawn
  // permissions, this also fails for a test run as root.
  fs::create_directory(LogFile());
  auto bad = Get("/logs");
  EXPECT_EQ(bad->status, 200);
  EXPECT_EQ(LogShown(bad->body), "Failed to read log file.");
  // The visitor gets only the short message; the cause goes to the application's log as an err
  // field.
  EXPECT_NE(logs->Text().find("failed to read log file"), std::string::npos) << logs->Text();
  EXPECT_NE(logs->Text().find("\"err\":"), std::string::npos) << logs->Text();
}

TEST_F(SystemTest, SignedOutSessionsAreSentToSignIn) {
  for (const char* target : {"/logs", "/logs/download", "/whatsnew", "/troubleshooting"}) {
    // Req, unlike Get, adds no session cookie.
    auto r = Req("GET", target);
    EXPECT_EQ(r->status, 302) << target;
    EXPECT_EQ(r->headers.Get("Location"), "/login") << target;
  }
}

TEST_F(SystemTest, DownloadServesTheFileWithRangesAndConditions) {
  const std::string content = Lines(5000);
  WriteFile(LogFile(), content);
  auto r = Get("/logs/download");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("Content-Disposition"), "attachment; filename=\"brindlow.log\"");
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->headers.Get("Content-Length"), "5000");
  EXPECT_EQ(r->body, content);
  // Kept to be sent back below as the condition: the file is not written in between, so the answer
  // must be 304 with no body.
  const std::string lastModified = r->headers.Get("Last-Modified");
  ASSERT_FALSE(lastModified.empty());

  auto part = Get("/logs/download", "Range: bytes=10-19\r\n");
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->headers.Get("Content-Range"), "bytes 10-19/5000");
  // Both ends of a byte range are included, so 10-19 is ten bytes starting at offset 10.
  EXPECT_EQ(part->body, content.substr(10, 10));

  auto same = Get("/logs/download", "If-Modified-Since: " + lastModified + "\r\n");
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
}

TEST_F(SystemTest, DownloadBodyMatchesItsLengthWhileTheLogGrows) {
  // Two MiB give the writer time to add lines while the body is still being sent.
  WriteFile(LogFile(), Lines(2 << 20));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Opened for appending, so the lines already there stay and the file can only grow.
    std::ofstream out(LogFile(), std::ios::binary | std::ios::app);
    const std::string line = "a line the logger adds while the download runs\n";
    while (!stop) {
      out << line;
      // Without the flush the lines would wait in the stream's buffer and reach the file in
      // larger, rarer steps.
      out.flush();
    }
  });
  size_t lastLength = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = Get("/logs/download");
    BRL_ASSERT_OK(r);
    ASSERT_EQ(r->status, 200);
    size_t length = std::stoul(r->headers.Get("Content-Length"));
    // The length is announced before the body is sent, so lines added in the meantime must not
    // make the body longer than promised.
    EXPECT_EQ(r->body.size(), length);
    EXPECT_GE(length, lastLength);
    lastLength = length;
  }
  stop = true;
  writer.join();
  // Shows that the file really grew between downloads; over a file that stood still the checks in
  // the loop would prove little.
  EXPECT_GT(lastLength, size_t(2 << 20));
}

TEST_F(SystemTest, WhatsNewListsTheChangelog) {
  auto r = Get("/whatsnew");
  EXPECT_EQ(r->status, 200);
  // The title is escaped, so its apostrophe arrives as an entity; the heading in the fragments
  // below has it plain.
  EXPECT_NE(r->body.find("<title>What&#39;s New - Brindlow</title>"), std::string::npos) << r->body.substr(0, 600);
  // Must stop the test here, as front() on an empty list is undefined.
  ASSERT_FALSE(config::Changelog().empty());
  EXPECT_NE(r->body.find("Version " + config::Changelog().front().Version + "</h3>"), std::string::npos);

  // Rendered directly, without the server, because the built-in changelog is not empty and could
  // not show this text.
  const std::string empty = tpl::Render(system::WhatsNew(std::vector<config::ChangelogEntry>{}));
  EXPECT_EQ(empty,
            "<div class=\"space-y-6 pb-3\"><div class=\"flex items-center justify-between\">"
            "<h2 class=\"text-2xl font-bold text-gray-900\">What's New</h2></div>"
            "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 p-6\">"
            "<p class=\"text-gray-500\">No release notes yet.</p></div></div>");

  // The note holds a script element and an ampersand, which must come out as text; the version and
  // date are placed as given.
  const std::string one = tpl::Render(system::WhatsNew({{"9.0.0", "2030-01-02", {"Adds <script>x</script> & more"}}}));
  EXPECT_EQ(one,
            "<div class=\"space-y-6 pb-3\"><div class=\"flex items-center justify-between\">"
            "<h2 class=\"text-2xl font-bold text-gray-900\">What's New</h2></div>"
            "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 p-6 space-y-4\">"
            "<div class=\"flex items-center gap-3\"><h3 class=\"text-lg font-bold text-gray-800\">Version 9.0.0</h3>"
            "<span class=\"text-xs font-bold text-gray-400 uppercase tracking-widest\">2030-01-02</span></div>"
            "<ul class=\"space-y-2\"><li class=\"flex items-start gap-2 text-sm text-gray-600 font-medium\">"
            "<span class=\"text-blue-500 mt-0.5\">&#8226;</span> "
            "<span>Adds &lt;script&gt;x&lt;/script&gt; &amp; more</span></li></ul></div></div>");
}

TEST_F(SystemTest, TroubleshootingPage) {
  auto r = Get("/troubleshooting");
  EXPECT_EQ(r->status, 200);
  const std::string& b = r->body;
  EXPECT_NE(b.find("<title>Troubleshooting - Brindlow</title>"), std::string::npos);
  const std::string active =
      "<div class=\"flex items-center gap-4 px-4 py-3 rounded-2xl cursor-pointer transition-all group bg-blue-50 "
      "text-blue-600 shadow-sm shadow-blue-100\">";
  // One active entry and four plain ones make a sidebar of five.
  EXPECT_EQ(Count(b, active), 1u);
  EXPECT_EQ(Count(b, "text-gray-600 hover:bg-gray-100\">"), 4u);
  // The active entry is Hardware's.
  size_t a = b.find(active);
  // Both searches start at the active entry. The positions agree only if the first label after it
  // is Hardware's; with any other entry active, Hardware's label would lie further on or not be
  // found.
  EXPECT_EQ(b.find("<span class=\"font-bold text-sm tracking-tight\">", a),
            b.find("<span class=\"font-bold text-sm tracking-tight\">Hardware</span>", a));
  // "View Solution" only on the first card, chevrons on the other three.
  EXPECT_EQ(Count(b, ">View Solution</button>"), 1u);
  // Three chevrons and the one button above add up to the four cards counted below.
  EXPECT_EQ(Count(b, "<div class=\"ml-4 text-gray-300\">"), 3u);
  EXPECT_LT(b.find("View Solution"), b.find("Received Error Code: BRD-404 during upload"));
  EXPECT_NE(b.find("Printer is showing &#34;offline&#34; status"), std::string::npos)
      << b.substr(b.find("Printer is"), 60);
  EXPECT_NE(b.find("placeholder=\"Search for an issue, error code, or keyword (e.g., &#39;printer offline&#39;, "
                   "&#39;login error&#39;)..\""),
            std::string::npos);
  EXPECT_EQ(Count(b,
                  "<div class=\"bg-white border border-gray-100 rounded-2xl p-6 transition-all hover:bg-gray-50 "
                  "cursor-pointer\">"),
            4u);

  struct TagCase {
    const char* tag;
    const char* colours;
  } tags[] = {
      {"Error", "bg-orange-50 text-orange-500 border border-orange-100"},
      {"error", "bg-gray-100 text-gray-600"},
      {"Network", "bg-green-50 text-green-600 border border-green-100"},
      {"File Server", "bg-gray-50 text-gray-500 border border-gray-100"},
      {"Something", "bg-gray-100 text-gray-600"},
  };
  // Tags match by exact spelling: "Error" is orange, while "error" gets the same grey as the
  // unknown "Something".
  for (const auto& t : tags)
    EXPECT_EQ(tpl::Render(system::TroubleTag(t.tag)),
              std::string("<span class=\"px-4 py-1 rounded-full text-xs font-bold tracking-wide ") + t.colours + "\">" +
                  t.tag + "</span>");
  // An icon name that is not known leaves the icon's box empty but still drawn, so the label keeps
  // its place.
  EXPECT_EQ(tpl::Render(system::TroubleSidebarItem("X", "nothing", false)),
            "<div class=\"flex items-center gap-4 px-4 py-3 rounded-2xl cursor-pointer transition-all group "
            "text-gray-600 hover:bg-gray-100\"><div class=\"w-8 h-8 rounded-lg flex items-center justify-center "
            "transition-colors bg-white border border-gray-100 group-hover:bg-gray-200\"></div>"
            "<span class=\"font-bold text-sm tracking-tight\">X</span></div>");
}

}  // namespace
}  // namespace brl::testing
