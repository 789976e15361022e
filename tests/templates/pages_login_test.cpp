/*
 * Checks the login page, the JSON written into pages and the streaming mode of Html. JSON is
 * tested at two levels: EncodeJSON gives a plain string, while PrepareGalleryJSON writes into an
 * Html, so its output is compared with text sent through the same escaping. Streaming is tested by
 * drawing the same content into a plain and a streaming Html and comparing the bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "db/schema.h"
#include "pages_test_util.h"
#include "support/log_capture.h"
#include "templates/login.h"
#include "templates/page_helpers.h"

namespace brl::tpl {
namespace {

TEST(LoginPage, ErrorBoxOnlyWithMessage) {
  std::string plain = Render(LoginPage(""));
  EXPECT_EQ(plain.find("bg-red-50"), std::string::npos);
  std::string bad = Render(LoginPage("Invalid username or password"));
  size_t box = bad.find(
      "<div class=\"p-3 rounded-lg bg-red-50 border border-red-100 text-red-600 text-sm flex items-center gap-2\"><svg");
  ASSERT_NE(box, std::string::npos);
  // The search starts at the box, so the message has to follow the icon inside it and not stand
  // elsewhere on the page.
  EXPECT_NE(bad.find("</svg> Invalid username or password</div>", box), std::string::npos);
  EXPECT_NE(Render(LoginPage("<i>x</i>")).find("</svg> &lt;i&gt;x&lt;/i&gt;</div>"), std::string::npos);
}

TEST(LoginPage, Form) {
  std::string html = Render(LoginPage(""));
  const char* order[] = {
      "<img src=\"/static/images/logo.png\" alt=\"Brindlow\" class=\"h-40 object-contain\">",
      "<form hx-post=\"/login\" hx-target=\"body\" class=\"space-y-6\">",
      "<label for=\"username\" class=\"text-sm font-bold text-gray-700\">Username</label>",
      "id=\"username\" name=\"username\" type=\"\" value=\"\" placeholder=\"Username\"",
      "<label for=\"password\" class=\"text-sm font-bold text-gray-700\">Password</label>",
      "id=\"password\" name=\"password\" type=\"password\" value=\"\" placeholder=\"Password\"",
      "type=\"submit\" name=\"sign_in\"",
      "Sign In",
      "</form>",
      "First time logging in?",
      "Default Credentials",
      "Username: <span class=\"font-mono font-semibold text-white bg-gray-800 px-1.5 py-0.5 rounded\">admin</span>",
      "Password: "};
  size_t pos = 0;
  for (const char* s : order) {
    size_t p = html.find(s, pos);
    ASSERT_NE(p, std::string::npos) << s;
    pos = p;
  }
}

// The hint is cut down to the one password line, from "Password: " to the end of its paragraph.
// "font-mono" is among the forbidden texts because the user name beside it is set out in a span
// with that class; its absence shows that no value is presented the same way here.
TEST(LoginPage, HintShowsNoPassword) {
  std::string html = Render(LoginPage(""));
  // If the heading were missing, find would give npos and substr would throw, which fails the
  // test.
  std::string hint = html.substr(html.find("Default Credentials"));
  std::string line = hint.substr(hint.find("Password: "));
  line = line.substr(0, line.find("</p>"));
  for (const char* pw : {"admin123", "password123", "changeme", "1234", "font-mono"})
    EXPECT_EQ(line.find(pw), std::string::npos) << pw;
  // It names the file the first start writes the password to.
  EXPECT_NE(line.find("the file &quot;" + std::string(db::schema::kAdminPasswordFile) + "&quot;"), std::string::npos)
      << line;
}

// A missing value of whatever kind (nullopt, null pointer, null JSON) becomes "[]", while an empty
// value that is present keeps its own form: "{}" for a map, two quotes for a string.
TEST(EncodeJSON, Table) {
  EXPECT_EQ(EncodeJSON(std::nullopt), "[]");
  EXPECT_EQ(EncodeJSON(nullptr), "[]");
  EXPECT_EQ(EncodeJSON(js::json()), "[]");
  EXPECT_EQ(EncodeJSON(std::optional<std::vector<int>>{}), "[]");
  EXPECT_EQ(EncodeJSON(static_cast<const std::map<std::string, int>*>(nullptr)), "[]");
  EXPECT_EQ(EncodeJSON(std::vector<int>{}), "[]");
  EXPECT_EQ(EncodeJSON(std::map<std::string, int>{}), "{}");
  EXPECT_EQ(EncodeJSON(std::string()), "\"\"");
  EXPECT_EQ(EncodeJSON("a<b>&c"), "\"a\\u003cb\\u003e\\u0026c\"");
  EXPECT_EQ(EncodeJSON(std::map<std::string, int>{{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}");
  EXPECT_EQ(EncodeJSON(std::vector<double>{1.0, 2.5}), "[1,2.5]");
  // NaN has no JSON form; the result is an empty string, not "[]".
  EXPECT_EQ(EncodeJSON(std::vector<double>{std::nan("")}), "");
  js::ordered_json o;
  o["z"] = 1;
  o["a"] = "x";
  // Keys come out sorted even when the input kept them in insertion order: z, a becomes a, z.
  EXPECT_EQ(EncodeJSON(o), "{\"a\":\"x\",\"z\":1}");
}

// A value whose conversion to JSON throws.
struct Unconvertible {};
// Found through argument-dependent lookup, so it has to stand in the same namespace as the type.
void to_json(js::json&, const Unconvertible&) { throw std::runtime_error("no JSON form for this value"); }

// The page still gets "" for a value it cannot encode, and the log says why.
TEST(EncodeJSON, FailureIsLogged) {
  // The logger must be in place before the table below, because the encoding and its log lines
  // happen in the table's initialisers.
  auto logs = std::make_shared<brl::testing::LogCapture>();
  logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{logs}, true,
                                                       logging::Level::Debug));
  struct Case {
    std::string encoded, logged;
  };
  // Braced initialisers run from first to last, so the log line at index i belongs to case i.
  const Case cases[] = {
      {EncodeJSON(std::vector<double>{std::nan("")}), "json: unsupported value"},
      {EncodeJSON(std::map<std::string, double>{{"x", INFINITY}}), "json: unsupported value"},
      {EncodeJSON(Unconvertible{}), "no JSON form for this value"},
  };
  const auto lines = logs->Lines();
  // ASSERT and not EXPECT, because the loop reads lines with the index of cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].encoded, "") << i;
    EXPECT_NE(lines[i].find("\"level\":\"ERROR\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(cases[i].logged), std::string::npos) << lines[i];
  }
  // The logger is shared by the tests of this program, so the capturing one is taken out again.
  logging::SetLogger(nullptr);
}

// Has the members the gallery writer reads. The tests fill Path too, but it must not reach the
// JSON, whose "path" is ThumbnailPath.
struct FakeFolder {
  std::string Name, Path, ThumbnailPath;
  bool IsDirectory = false;
};

// The gallery's JSON as the page writes it, and a text escaped as it is.
std::string GalleryJSON(const std::vector<FakeFolder>& list) {
  Html h;
  PrepareGalleryJSON(h, list);
  return h.str();
}
std::string Escaped(std::string_view text) {
  Html h;
  h << text;
  return h.str();
}

TEST(PrepareGalleryJSON, Entries) {
  EXPECT_EQ(GalleryJSON({}), "[]");
  std::vector<FakeFolder> v{{"Round 1", "/x/Round 1", "", true}, {"a<b>.jpg", "/x/a.jpg", "Round 1/a.jpg", false}};
  EXPECT_EQ(GalleryJSON(v),
            Escaped("[{\"name\":\"Round 1\",\"path\":\"\",\"isDir\":true},{\"name\":\"a\\u003cb\\u003e.jpg\",\"path\":"
                    "\"Round 1/a.jpg\",\"isDir\":false}]"));
}

TEST(PrepareGalleryJSON, WrittenAnEntryAtATimeAsTheAttributeHoldsIt) {
  std::vector<FakeFolder> v{{"Round \"1\"", "/x", "", true}, {"a<b>&'.jpg", "/x/a.jpg", "R/a.jpg", false}};
  // The empty list and the list of two cover the brackets alone and the comma between entries.
  for (const auto& list : {std::vector<FakeFolder>{}, v}) {
    // The whole array as one document dumps it, beside the entries written one by one.
    js::ordered_json doc = js::ordered_json::array();
    // ordered_json keeps name, path, isDir in this order, as the writer does; a sorting type would
    // put isDir first.
    for (const auto& f : list) doc.push_back({{"name", f.Name}, {"path", f.ThumbnailPath}, {"isDir", f.IsDirectory}});
    auto whole = js::Dump(doc);
    ASSERT_TRUE(whole);
    Html byAttr, byEntry;
    byAttr << attr("data-items", *whole);
    // attr adds the leading space and the quotes itself, so they are written by hand around the
    // entries.
    byEntry << " data-items=\""_h;
    PrepareGalleryJSON(byEntry, list);
    byEntry << "\""_h;
    EXPECT_EQ(byEntry.str(), byAttr.str());
  }
}

TEST(HtmlStream, PiecesGoToTheSinkAndAddUpToTheWhole) {
  auto draw = [](Html& h) {
    for (int i = 0; i < 500; ++i) h << "<p"_h << attr("id", "p" + std::to_string(i)) << ">"_h << i << " <&> </p>"_h;
  };
  Html whole;
  draw(whole);
  Html streamed;
  std::vector<std::string> pieces;
  streamed.StreamTo([&](std::string_view p) { pieces.emplace_back(p); }, 1000);
  draw(streamed);
  EXPECT_TRUE(streamed.Streamed());
  // What has not reached the limit of 1000 bytes stays in the buffer after drawing. Without Drain
  // the end of the page would be lost.
  EXPECT_LT(streamed.str().size(), 1000u);
  streamed.Drain();
  EXPECT_TRUE(streamed.str().empty());
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, whole.str());
  // The 500 paragraphs come to about 17,000 bytes, so a limit of 1000 gives well over five pieces,
  // while holding all back to the end would give one.
  EXPECT_GT(pieces.size(), 5u);
  // The last piece is the remainder and may be shorter. Writing i + 1 < size avoids subtracting
  // from an unsigned zero.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i].size(), 1000u);
}

}  // namespace
}  // namespace brl::tpl
