/*
 * Checks how request data is taken apart and how cookies are written out. The cookie, query,
 * body-limit and target tests call the parsers directly with tables of input and expected output.
 * The form tests run ParseForm inside a handler, once behind a live server and once through Serve
 * with an oversized body. Across them, a malformed piece is either dropped while the rest
 * survives, as with cookies and queries, or refuses the whole input, as with request targets.
 */
#include <gtest/gtest.h>

#include "common/uri_escape.h"
#include "http/body.h"
#include "http/cookies.h"
#include "http/live.h"
#include "http/router.h"
#include "support/form_fields.h"
#include "support/recorder.h"
#include "support/status_matchers.h"

namespace brl::http {
namespace {

using testing::Fetch;
using testing::Live;

// Pairs from both Cookie lines are gathered in order. Names containing a space are dropped,
// including "spaced " with its space before '='; quotes around a value are removed, and an empty
// value is kept.
TEST(Cookies, ReadCookiesSkipsMalformedPairs) {
  Headers h;
  h.Add("Cookie", "session=abc123; theme=\"dark\"; bad name=x; empty=; ;  spaced = 1 ");
  h.Add("Cookie", "second=2");
  auto cs = ReadCookies(h);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& c : cs) got.emplace_back(c.name, c.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"session", "abc123"}, {"theme", "dark"}, {"empty", ""}, {"second", "2"}}));
  auto one = ReadCookies(h, "second");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].value, "2");

  auto req = Request::Make("GET", "/", "", h);
  BRL_ASSERT_OK(req);
  EXPECT_EQ(req->Cookie("session"), "abc123");
  EXPECT_FALSE(req->Cookie("nope"));
}

// Compares the Set-Cookie text for full, deleting, expiring and hostile cookies.
TEST(Cookies, SetCookieText) {
  struct Case {
    Cookie c;
    std::string want;
  };
  Cookie full{.name = "brl_session",
              .value = "tok",
              .path = "/",
              .max_age = 86400,
              .http_only = true,
              .same_site = SameSite::Lax};
  // A negative max_age is written as Max-Age=0, which tells the browser to delete the cookie at
  // once.
  Cookie del{.name = "brl_session", .value = "", .path = "/", .max_age = -1};
  // The space in the value forces quotes around it.
  Cookie exp{.name = "a", .value = "b c", .expires = std::chrono::system_clock::from_time_t(784111777), .secure = true};
  // The semicolon and line break would otherwise start a new attribute or header. They are
  // removed, so the value becomes vSet-Cookie: y=z and the path /pq.
  Cookie evil{.name = "x", .value = "v;\r\nSet-Cookie: y=z", .path = "/p;q"};
  std::vector<Case> cases = {
      {full, "brl_session=tok; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax"},
      {del, "brl_session=; Path=/; Max-Age=0"},
      {exp, "a=\"b c\"; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Secure"},
      {evil, "x=\"vSet-Cookie: y=z\"; Path=/pq"},
      {Cookie{.name = "bad name", .value = "v"}, ""},
  };
  // A cookie with an invalid name yields an empty string instead of a partial header.
  for (auto& c : cases) EXPECT_EQ(c.c.String(), c.want);

  Recorder rec;
  SetCookie(rec, full);
  SetCookie(rec, del);
  // SetCookie adds a header line each time, so a second cookie of the same name does not replace
  // the first.
  EXPECT_EQ(rec.Header().Values("Set-Cookie").size(), 2u);
}

// An error is reported next to the values rather than in place of them: "k=%zz&ok=1" sets the
// error and loses k, yet ok is still 1. A pair containing a semicolon is dropped the same way, and
// a key without '=' has an empty value.
TEST(Forms, QueryDecodingTable) {
  struct Case {
    std::string raw, key, want;
    bool err;
  };
  std::vector<Case> cases = {
      {"a=1&b=2", "b", "2", false},
      {"q=a+b%20c", "q", "a b c", false},
      {"path=%2Fx%2F..%2Fy", "path", "/x/../y", false},
      {"k=%zz&ok=1", "ok", "1", true},
      {"k=%zz&ok=1", "k", "", true},
      {"a=1;b=2&c=3", "c", "3", true},
      {"=v&x", "x", "", false},
      {"amp=%26&plus=%2B", "plus", "+", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto pv = ParseQuery(c.raw);
    EXPECT_EQ(pv.values.Get(c.key), c.want);
    EXPECT_EQ(pv.error.has_value(), c.err);
  }
  Values v;
  v.Add("path", "a&b+c #d");
  v.Add("x", "1");
  brl::testing::Fields fields;  // as a form sends them, keys in the values' order
  for (const auto& [key, values] : v.All())
    for (const auto& value : values) fields.emplace_back(key, value);
  EXPECT_EQ(brl::testing::EncodeForm(fields), "path=a%26b%2Bc+%23d&x=1");
  // Escaping and then unescaping must return the same text, including the slash and the non-ASCII
  // letter.
  EXPECT_EQ(*QueryUnescape(uri::QueryValueEscape("a&b+c #d/é")), "a&b+c #d/é");
}

// Form values merge body and query with the body first, so "all" lists frombody before fromquery,
// while PostFormValue sees the body alone. The charset parameter does not stop the body from being
// read as a form; %C3%B6 decodes to ö and '+' to a space.
TEST(Forms, UrlEncodedBodyOverHTTP) {
  Router r;
  r.Post("/login", [](ResponseWriter& w, Request& req) {
    auto st = req.ParseForm();
    if (!st) {
      Error(w, st.error().message(), 400);
      return;
    }
    auto all = req.Form().Find("name");
    std::string joined;
    if (all)
      for (auto& v : *all) joined += v + ",";
    (void)w.Write("user=" + req.FormValue("username") + " post=" + req.PostFormValue("name") + " all=" + joined);
  });
  Live live(r.AsHandler());
  auto resp =
      Fetch(live.port, "POST", "/login?name=fromquery",
            "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n", "username=J%C3%B6rg+K&name=frombody");
  BRL_ASSERT_OK(resp);
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "user=Jörg K post=frombody all=frombody,fromquery,");

  // A body of another type is not read as a form.
  auto other = Fetch(live.port, "POST", "/login", "Content-Type: text/plain\r\n", "username=x");
  EXPECT_EQ(other->body, "user= post= all=");
}

TEST(Forms, UrlEncodedBodyTooLarge) {
  // The body is 2 + 10485760 + 10 bytes, 12 more than 10 MiB.
  std::string body = "a=" + std::string((10 << 20) + 10, 'x');
  // Stays empty if ParseForm succeeds, so the comparison at the end fails in that case too.
  std::optional<ErrKind> kind;
  auto rec = Serve(
      [&kind](ResponseWriter& w, Request& req) {
        auto st = req.ParseForm();
        if (!st) kind = st.error().kind();
        Error(w, st ? "ok" : st.error().message(), st ? 200 : 400);
      },
      "POST", "/", body,
      [] {
        Headers h;
        h.Set("Content-Type", "application/x-www-form-urlencoded");
        return h;
      }());
  EXPECT_EQ(rec->status(), 400);
  // The line break comes from Error, which adds one after the message.
  EXPECT_EQ(rec->body(), "http: POST too large\n");
  // The 413 is chosen by this kind, never by the text.
  EXPECT_EQ(kind, ErrKind::TooLarge);
}

// The limit is inclusive: five bytes pass a limit of 5 and six do not.
TEST(Forms, BodyPastItsLimitIsTooLargeByKind) {
  StringBody fits("12345");
  BRL_EXPECT_OK(ReadAll(fits, 5));
  StringBody past("123456");
  auto r = ReadAll(past, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrKind::TooLarge);
  // Wrapping adds context but keeps the kind, so callers further up can still test for it.
  EXPECT_TRUE(brl::Error::Wrap("read form", r.error()).Is(ErrKind::TooLarge));
}

TEST(Forms, RequestTargets) {
  struct Case {
    std::string target;
    bool ok;
    std::string path, query;
  };
  // The path is percent-decoded and the query left raw. Decoding does not clean the path:
  // %2e%2e%2f comes back as "../", so whoever uses it must deal with the dots. An absolute URL
  // loses its scheme and host. Bad escapes, raw spaces, quotes, fragments and relative paths are
  // refused.
  std::vector<Case> cases = {
      {"/a%20b?x=1", true, "/a b", "x=1"},
      {"/imports/view/%2e%2e%2fsecret", true, "/imports/view/../secret", ""},
      {"http://host:8080/p?q", true, "/p", "q"},
      {"/bad%zz", false, "", ""},
      {"/bad%", false, "", ""},
      {"relative", false, "", ""},
      {"/sp ace", false, "", ""},
      {"*", true, "*", ""},
      {"/nul%00x", true, std::string("/nul\0x", 6), ""},
      // Plain paths come back as sent.
      {"/", true, "/", ""},
      {"//x", true, "//x", ""},
      {"/a//b/", true, "/a//b/", ""},
      {"/.well-known/x", true, "/.well-known/x", ""},
      {"/a:b@c/+&=;,!$'()*~-._", true, "/a:b@c/+&=;,!$'()*~-._", ""},
      {"/a?", true, "/a", ""},
      {"/a#f", false, "", ""},
      {"/a\"b", false, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto t = ParseRequestTarget(c.target);
    EXPECT_EQ(t.has_value(), c.ok);
    // Looks into the result only when there is one; a wrong outcome has already been reported
    // above.
    if (t && c.ok) {
      EXPECT_EQ(t->path, c.path);
      EXPECT_EQ(t->raw_query, c.query);
    }
  }
}

}  // namespace
}  // namespace brl::http
