// The assembled handler over the real listener: middleware, file routes,
// sign-in and sessions, the gate, rendering helpers.
#include "server/web_fixture.h"

#include "common/strings.h"
#include "http/files.h"
#include "repo/event_repo.h"
#include "server/render.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

// The route throws a plain runtime_error; the test follows it to the answer, to the log, and to a
// later request on the same server.
TEST_F(WebTest, PanicIsRecoveredLoggedAndAnswered500) {
  auto r = Req("GET", "/boom");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 500);
  // The recovery's text has no newline at the end, unlike the answer for a session that cannot be
  // saved, which ends in "\n".
  EXPECT_EQ(r->body, "Internal Server Error");
  std::string log = logs->Text();
  // The pattern stops where the stack text begins because that text varies. The path and method
  // come after it and are searched for separately.
  EXPECT_NE(log.find(R"("msg":"panic recovered","err":"kaboom","stack":")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("path":"/boom","method":"GET")"), std::string::npos);
  // The process and other requests go on.
  auto again = Req("GET", "/login");
  BRL_ASSERT_OK(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(WebTest, RecoveryIsOutermostSoAFaultSavesNoSession) {
  // Outermost: a fault after the session changed is answered by the recovery,
  // beneath which the session's save never ran.
  auto r = Req("GET", "/boom-after-put");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "Internal Server Error");
  // No type of its own: the writer's detection from the bytes.
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/plain; charset=utf-8");
  // The handler had already put "order_number" into the session, so a save on the way out would
  // have shown up here as a cookie.
  EXPECT_TRUE(SetCookieLine(*r, "session").empty());
  EXPECT_NE(logs->Text().find(R"("err":"after put")"), std::string::npos);
  EXPECT_NE(logs->Text().find(R"("path":"/boom-after-put","method":"GET")"), std::string::npos);
  // The session is loaded before the identity is read, and unmatched paths
  // still pass through the whole chain (no fault, the usual 404).
  std::string admin = SignIn("admin", "admin-pw");
  auto who = Req("GET", "/whoami", CookieHeader(admin));
  // The first 30 characters end within "is_admin", enough to show that both path and role were
  // filled in.
  EXPECT_EQ(who->body.substr(0, 30), "path=/whoami role=admin is_adm");
  auto miss = Req("GET", "/nowhere", CookieHeader(admin));
  EXPECT_EQ(miss->status, 404);
  EXPECT_EQ(miss->body, "404 page not found\n");
}

// Runs the merge rules through real handlers, where the current value is read back from the
// response header between two calls.
TEST_F(WebTest, HXTriggerSequencesOverTheWire) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"notify-then-event", R"({"notify":{"message":"Sent to orders","success":true},"orderUpdated":""})"},
      {"notify-twice", R"({"notify":{"message":"second","success":false}})"},
      {"plain-then-notify", R"({"notify":{"message":"x","success":true}})"},
      {"nan-after-notify", R"({"notify":{"message":"kept","success":true}})"},
  };
  // In "notify-twice" the second call replaces the "notify" member, so only "second" is left. In
  // "plain-then-notify" the bare name is not a JSON object and gives way. In "nan-after-notify"
  // the NaN cannot be written as JSON, so the earlier toast stays.
  for (const auto& c : cases) {
    auto r = Req("GET", std::string("/trigger?case=") + c.name);
    BRL_ASSERT_OK(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->headers.Get("HX-Trigger"), c.want) << c.name;
  }
}

TEST_F(WebTest, IdentityComesFromTheRequestsOwnSession) {
  // Without a cookie every text value is empty and every flag false; the request is still
  // answered, since this route is open.
  auto anon = Req("GET", "/whoami");
  BRL_ASSERT_OK(anon);
  EXPECT_EQ(anon->body, "path=/whoami role= is_admin=false admin=false name= username= window=no");
  std::string admin = SignIn("admin", "admin-pw");
  ASSERT_FALSE(admin.empty());
  // The same route now gives other values for no reason but the cookie, so the identity is not
  // kept between requests on the server's side of the connection.
  auto a = Req("GET", "/whoami", CookieHeader(admin));
  EXPECT_EQ(a->body, "path=/whoami role=admin is_admin=true admin=true name=Admin username=admin window=no") << a->body;
  std::string cap = SignIn("cap", "user-pw");
  auto c = Req("GET", "/whoami", CookieHeader(cap));
  // The role is passed on as stored, "Admin", but both flags stay false because only the exact
  // text "admin" sets them.
  EXPECT_EQ(c->body, "path=/whoami role=Admin is_admin=false admin=false name=Cap Admin username=cap window=no");
}

TEST_F(WebTest, StaticFilesTypesCacheRangesAndConditionals) {
  auto js = Req("GET", "/static/js/app.js");
  BRL_ASSERT_OK(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->headers.Get("Content-Type"), "application/javascript");
  EXPECT_EQ(js->headers.Get("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(js->body, "console.log('hello');");

  auto css = Req("GET", "/static/css/site.css");
  EXPECT_EQ(css->headers.Get("Content-Type"), "text/css");
  auto upper = Req("GET", "/static/css/site.CSS");
  EXPECT_EQ(upper->status, 200);
  EXPECT_NE(upper->headers.Get("Content-Type"), "text/css");  // the suffix test is case-sensitive

  // Both ends of a byte range are included, so 0-6 is seven bytes, "console", out of 21.
  auto part = Req("GET", "/static/js/app.js", "Range: bytes=0-6\r\n");
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "console");
  EXPECT_EQ(part->headers.Get("Content-Range"), "bytes 0-6/21");
  // The range starts at 500, past the last byte at 20, so there is nothing to send and the answer
  // is 416.
  auto bad = Req("GET", "/static/js/app.js", "Range: bytes=500-600\r\n");
  EXPECT_EQ(bad->status, 416);

  std::string lm = js->headers.Get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  // The server's own date goes back unchanged. The file is no newer than that, so the answer is
  // 304 without a body.
  auto same = Req("GET", "/static/js/app.js", "If-Modified-Since: " + lm + "\r\n");
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  // The file's time in 2023 is later than this date, so the whole file is sent again.
  auto older = Req("GET", "/static/js/app.js", "If-Modified-Since: Mon, 02 Jan 2006 15:04:05 GMT\r\n");
  EXPECT_EQ(older->status, 200);

  auto missing = Req("GET", "/static/js/none.js");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
  // The cache header is set for the whole static route, so a missing file carries it too.
  EXPECT_EQ(missing->headers.Get("Cache-Control"), "public, max-age=86400");
}

TEST_F(WebTest, UnknownPathsAndWrongMethods) {
  // An unknown path outside the signed-in groups is not sent to the login page; it gets the same
  // 404 with or without a session.
  auto r = Req("GET", "/no/such/page");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found\n");
  std::string admin = SignIn("admin", "admin-pw");
  auto signedIn = Req("GET", "/no/such/page", CookieHeader(admin));
  EXPECT_EQ(signedIn->status, 404);
  // The path exists but only for POST, so the answer is 405 and not 404.
  auto m = Req("GET", "/logout");
  EXPECT_EQ(m->status, 405);
  auto m2 = Req("DELETE", "/login");
  EXPECT_EQ(m2->status, 405);
}

TEST_F(WebTest, NoRequestLeavesTheImagesFolder) {
  // A secret beside the imported-images folder and one at its parent.
  std::ofstream(fs::path(paths.BaseDir) / "static" / "secret.txt") << "TOP-SECRET";
  std::ofstream(fs::path(paths.BaseDir) / "app-secret.txt") << "TOP-SECRET";
  fs::create_directories(fs::path(paths.OneClickUpload) / "Session 1");
  std::ofstream(fs::path(paths.OneClickUpload) / "Session 1" / "p.jpg") << "JPEGDATA";
  // The gallery's file route answers only while an event is active. Without this step the attempts
  // below would fail for that reason and prove nothing about paths.
  ActivateEvent();

  // First a request that must succeed: it shows that the route works and that "%20" is decoded to
  // the space in the folder's name.
  auto ok = Req("GET", "/imports/view/Session%201/p.jpg");
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "JPEGDATA");
  EXPECT_EQ(ok->headers.Get("Content-Type"), "image/jpeg");

  // The spellings cover plain and percent-encoded dots and slashes, backslashes in both forms, a
  // NUL byte, absolute paths and an empty name, on each of the file routes. Some reach for the
  // files written above, others for a system file.
  const char* attempts[] = {
      "/imports/view/../secret.txt",
      "/imports/view/../../app-secret.txt",
      "/imports/view/%2e%2e/secret.txt",
      "/imports/view/%2e%2e%2fsecret.txt",
      "/imports/view/%2e%2e%2f%2e%2e%2fapp-secret.txt",
      "/imports/view/Session%201/..%2f..%2fsecret.txt",
      "/imports/view/..%5csecret.txt",
      "/imports/view/..\\secret.txt",
      "/imports/view/%5c..%5c..%5capp-secret.txt",
      "/imports/view/secret.txt%00.jpg",
      "/imports/view/%00",
      "/imports/view//etc/passwd",
      "/imports/view/%2fetc%2fpasswd",
      "/imports/view/",
      "/additional_static/../secret.txt",
      "/additional_static/%2e%2e%2fsecret.txt",
      "/additional_static/..%5c..%5capp-secret.txt",
      "/custom_static/../secret.txt",
      "/custom_static/%2e%2e%2fimg/Session%201/p.jpg",
      "/static/../app-secret.txt",
      "/static/%2e%2e%2fapp-secret.txt",
  };
  // The status is left open, since a refusal may take different forms. What counts is that an
  // answer comes back and that none of the protected contents is in it.
  for (const char* a : attempts) {
    auto r = Req("GET", a);
    BRL_ASSERT_OK(r) << a;
    EXPECT_EQ(r->body.find("TOP-SECRET"), std::string::npos) << a;
    // This text is typical of the password file that two of the attempts ask for.
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << a;
    EXPECT_NE(r->body, "JPEGDATA") << a;  // the custom images folder does not reach the gallery
  }
}

TEST_F(WebTest, AdditionalStaticNeedsAnActiveEvent) {
  fs::create_directories(fs::path(paths.OneClickUpload) / "S");
  std::ofstream(fs::path(paths.OneClickUpload) / "S" / "a.jpg") << "PHOTO";
  // The file is already on disk, so the missing event is the only reason for this 404. The same
  // address is asked for again after activation.
  auto before = Req("GET", "/additional_static/S/a.jpg");
  EXPECT_EQ(before->status, 404);
  EXPECT_EQ(before->body, "404 page not found\n");
  EXPECT_EQ(before->headers.Get("Cache-Control"), "public, max-age=86400");

  ActivateEvent();
  auto after = Req("GET", "/additional_static/S/a.jpg");
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, "PHOTO");
  EXPECT_EQ(after->headers.Get("Cache-Control"), "public, max-age=86400");

  fs::create_directories(paths.CustomImages);
  // This folder has its own route and takes its files from CustomImages, not from the gallery's
  // folder.
  std::ofstream(fs::path(paths.CustomImages) / "logo.png") << "PNG";
  auto custom = Req("GET", "/custom_static/logo.png");
  EXPECT_EQ(custom->status, 200);
  EXPECT_EQ(custom->body, "PNG");
  EXPECT_EQ(custom->headers.Get("Cache-Control"), "public, max-age=86400");
}

TEST_F(WebTest, SignInSetsTheSessionCookieAndRenewsIt) {
  auto wrong = Req("POST", "/login", "", "username=admin&password=nope");
  BRL_ASSERT_OK(wrong);
  EXPECT_EQ(wrong->status, 200);
  EXPECT_NE(wrong->body.find("Invalid username or password"), std::string::npos);
  EXPECT_EQ(wrong->headers.Get("Content-Type"), "text/html; charset=utf-8");
  // A failed attempt leaves the session unchanged, so no cookie is sent.
  EXPECT_TRUE(SetCookieLine(*wrong, "session").empty());
  // An unknown name gets the same message as a wrong password, so the page does not reveal which
  // accounts exist.
  auto unknown = Req("POST", "/login", "", "username=ghost&password=x");
  EXPECT_NE(unknown->body.find("Invalid username or password"), std::string::npos);

  auto ok = Req("POST", "/login", "", "username=admin&password=admin-pw");
  BRL_ASSERT_OK(ok);
  EXPECT_EQ(ok->status, 302);
  EXPECT_EQ(ok->headers.Get("Location"), "/events");
  std::string line = SetCookieLine(*ok, "session");
  std::string first = CookieValue(*ok, "session");
  EXPECT_EQ(first.size(), 43u);
  EXPECT_NE(line.find("; Path=/"), std::string::npos) << line;
  EXPECT_NE(line.find("; HttpOnly"), std::string::npos) << line;
  EXPECT_NE(line.find("; SameSite=Lax"), std::string::npos) << line;
  EXPECT_NE(line.find("; Expires="), std::string::npos) << line;
  // The listener speaks plain HTTP; browsers do not send a cookie marked Secure over that, and
  // sign-in would not last.
  EXPECT_EQ(line.find("Secure"), std::string::npos) << line;
  size_t ma = line.find("Max-Age=");
  ASSERT_NE(ma, std::string::npos);
  // 24 hours from creation, exactly.
  EXPECT_EQ(std::atoi(line.c_str() + ma + 8), 86400) << line;
  size_t ex = line.find("; Expires=");
  // "; Expires=" is 10 characters, so the date starts at ex + 10 and runs to the next semicolon,
  // or to the end of the line when there is none.
  auto expires = http::ParseHTTPDate(line.substr(ex + 10, line.find(';', ex + 10) - ex - 10));
  ASSERT_TRUE(expires) << line;
  auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*expires - std::chrono::system_clock::now()).count();
  // A little time passes between making the cookie and reading the clock here, so up to five
  // seconds less than a day is accepted, but never more than a day.
  EXPECT_GE(ahead, 86400 - 5);
  EXPECT_LE(ahead, 86400);

  // Signing in again from that session gives a new token; the old one stops working.
  std::string second = SignIn("uma", "user-pw", first);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  auto oldTok = Req("GET", "/settings", CookieHeader(first));
  // The old token now counts as no session at all, so the gate redirects to the login page.
  EXPECT_EQ(oldTok->status, 302);
  EXPECT_EQ(oldTok->headers.Get("Location"), "/login");
  auto newTok = Req("GET", "/settings", CookieHeader(second));
  EXPECT_EQ(newTok->status, 200);

  // A tablet session with a cart keeps its data under the new token.
  auto cart = Req("POST", "/put-cart", "", "number=Ann-7");
  std::string tablet = CookieValue(*cart, "session");
  ASSERT_FALSE(tablet.empty());
  std::string renewed = SignIn("uma", "user-pw", tablet);
  ASSERT_FALSE(renewed.empty());
  EXPECT_NE(renewed, tablet);
  // The cart and the new identity must both be readable through one token, which shows the data
  // moved over and was not started afresh.
  EXPECT_EQ(Req("GET", "/get-cart", CookieHeader(renewed))->body, "cart=Ann-7");
  EXPECT_NE(Req("GET", "/whoami", CookieHeader(renewed))->body.find("username=uma"), std::string::npos);
  EXPECT_EQ(Req("GET", "/get-cart", CookieHeader(tablet))->body, "cart=");  // the old token opens nothing

  // From an htmx form: 200 with HX-Redirect.
  auto hx = Req("POST", "/login", "HX-Request: 1\r\n", "username=admin&password=admin-pw");
  EXPECT_EQ(hx->status, 200);
  EXPECT_EQ(hx->headers.Get("HX-Redirect"), "/events");
  EXPECT_EQ(hx->body, "");
  EXPECT_FALSE(CookieValue(*hx, "session").empty());
}

TEST_F(WebTest, GateRedirectsOpensFavouritesActionsAndChecksAdmin) {
  // With no cookie the gate answers before any route does, so each of these ends at the login page
  // whatever its own handler would say.
  for (const char* p : {"/events", "/settings", "/system-status", "/status-stream", "/favourites", "/users"}) {
    auto r = Req("GET", p);
    EXPECT_EQ(r->status, 302) << p;
    EXPECT_EQ(r->headers.Get("Location"), "/login") << p;
  }
  // Only the two actions below "/favourites" are open to tablets; a POST to the group itself is
  // still gated.
  auto postGated = Req("POST", "/favourites", "", "x=1");
  EXPECT_EQ(postGated->status, 302);
  auto save = Req("POST", "/favourites/save", "", "x=1");
  EXPECT_EQ(save->status, 200);
  EXPECT_EQ(save->body, "saved");
  auto recall = Req("POST", "/favourites/recall", "", "number=1234");
  EXPECT_EQ(recall->body, "recalled");

  std::string user = SignIn("uma", "user-pw");
  // A valid session gets past the redirect, and the role is checked next: an ordinary user is told
  // 403, not sent to sign in again.
  for (const char* p : {"/users", "/events/past", "/events/details/3"}) {
    auto r = Req("GET", p, CookieHeader(user));
    EXPECT_EQ(r->status, 403) << p;
    EXPECT_EQ(r->body, "Access denied\n") << p;
  }
  // Spelling variants of admin paths get no further.
  for (const char* p : {"/users/", "//users", "/users//", "/./users", "/%75sers", "/events//past", "/events/past/",
                        "/events/./past", "/x/../users"}) {
    auto r = Req("GET", p, CookieHeader(user));
    BRL_ASSERT_OK(r) << p;
    EXPECT_NE(r->body, "users") << p;
    EXPECT_NE(r->body, "past") << p;
  }
  // Nor do variants of the two open favourites actions open anything else.
  for (const char* p : {"/favourites/save/", "/favourites//save", "/favourites/x/../", "/favourites/save/../"}) {
    auto r = Req("GET", p);
    BRL_ASSERT_OK(r) << p;
    EXPECT_NE(r->body, "favourites list") << p;
  }
  EXPECT_EQ(Req("GET", "/events", CookieHeader(user))->status, 200);
  EXPECT_EQ(Req("GET", "/favourites", CookieHeader(user))->body, "favourites list");
  std::string cap = SignIn("cap", "user-pw");
  // "Admin" with a capital is not the admin role, so this account is refused just like an ordinary
  // user.
  EXPECT_EQ(Req("GET", "/users", CookieHeader(cap))->status, 403);
  std::string admin = SignIn("admin", "admin-pw");
  EXPECT_EQ(Req("GET", "/users", CookieHeader(admin))->body, "users");
  EXPECT_EQ(Req("GET", "/events/past", CookieHeader(admin))->body, "past");

  // The root sends a signed-in session on; others get the login page.
  auto root = Req("GET", "/", CookieHeader(admin));
  EXPECT_EQ(root->status, 302);
  EXPECT_EQ(root->headers.Get("Location"), "/events");
  auto rootAnon = Req("GET", "/");
  EXPECT_EQ(rootAnon->status, 200);
  EXPECT_NE(rootAnon->body.find("<title>Login"), std::string::npos);
}

TEST_F(WebTest, LogoutDestroysTheSession) {
  std::string admin = SignIn("admin", "admin-pw");
  auto out = Req("POST", "/logout", CookieHeader(admin));
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(out->headers.Get("Location"), "/login");
  std::string line = SetCookieLine(*out, "session");
  // Max-Age=0 makes the browser drop the cookie.
  EXPECT_NE(line.find("Max-Age=0"), std::string::npos) << line;
  // The old cookie is sent again on purpose: the redirect shows that the session is gone on the
  // server too, not just in the browser.
  EXPECT_EQ(Req("GET", "/events", CookieHeader(admin))->status, 302);

  std::string again = SignIn("admin", "admin-pw");
  auto hx = Req("POST", "/logout", CookieHeader(again) + "HX-Request: true\r\n");
  EXPECT_EQ(hx->status, 200);
  EXPECT_EQ(hx->headers.Get("HX-Redirect"), "/login");
}

TEST_F(WebTest, ToastHeaderGoesWithAnErrorAnswer) {
  auto r = Req("GET", "/toast-error");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->headers.Get("HX-Trigger"),
            R"({"notify":{"message":"Bad \u003cb\u003ething\u003c/b\u003e","success":false}})");
}

TEST_F(WebTest, CustomerPagesAreBareOnlyForHtmxTrue) {
  auto bare = Req("GET", "/page", "HX-Request: true\r\n");
  EXPECT_EQ(bare->status, 200);
  EXPECT_EQ(bare->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(bare->body, R"(<p id="bare">hi</p>)");
  // The empty entry stands for no header at all. "1" and "True" do not equal "true", so these
  // requests get the whole page with the fragment inside it.
  for (const char* h : {"", "HX-Request: 1\r\n", "HX-Request: True\r\n"}) {
    auto whole = Req("GET", "/page", h);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body.starts_with("<!")) << h;
    EXPECT_NE(whole->body.find(R"(<p id="bare">hi</p>)"), std::string::npos) << h;
  }
}

TEST_F(WebTest, LongCustomerPagesLeaveInPiecesWithTheSameBytes) {
  const std::string drawn = tpl::Render(LongPage());
  // 128u << 10 is 131072 bytes. The page has to be larger than that, or the check for chunked
  // transfer below would not mean anything.
  ASSERT_GT(drawn.size(), 128u << 10);
  auto bare = Req("GET", "/long-page", "HX-Request: true\r\n");
  EXPECT_EQ(bare->status, 200);
  EXPECT_EQ(bare->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(bare->headers.Get("Transfer-Encoding"), "chunked");
  // Fetch gives back the joined body, so lost, repeated or reordered pieces would show up in this
  // comparison.
  EXPECT_EQ(bare->body, drawn);
  auto whole = Req("GET", "/long-page");
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body.starts_with("<!")) << whole->body.substr(0, 40);
  // The complete drawing must appear in one run, so nothing of the surrounding page may fall
  // between its pieces.
  EXPECT_NE(whole->body.find(drawn), std::string::npos);
  // A short one still goes whole, with its length.
  EXPECT_EQ(Req("GET", "/page", "HX-Request: true\r\n")->headers.Get("Content-Length"), "19");
}

TEST_F(WebTest, RenderingFailureAnswers500WithItsTextAndNoPage) {
  auto r = Req("GET", "/render-fail");
  EXPECT_EQ(r->status, 500);
  // The body is the exception's text and a newline only; the "<p>half" drawn before the throw is
  // discarded, and the type changes from HTML to plain text.
  EXPECT_EQ(r->body, "template exploded\n");
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(WebTest, OpenInBrowserIsRefusedWithoutWindowContext) {
  // The fixture creates the window slot but never fills it, so this request finds nothing to open
  // a browser with.
  auto r = Req("POST", "/open-in-browser", "", "url=imports");
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("window context"), std::string::npos);
}

TEST_F(WebTest, NavbarRendersForThePathAndCart) {
  auto cart = Req("GET", "/api/navbar?path=/cart");
  EXPECT_EQ(cart->status, 200);
  EXPECT_EQ(cart->headers.Get("Content-Type"), "text/html; charset=utf-8");
  auto none = Req("GET", "/api/navbar");
  EXPECT_EQ(none->status, 200);
  // The two bodies have to differ, because the comparisons below recognise the cart's navbar by
  // its bytes and not by its markup.
  EXPECT_NE(cart->body, none->body);
  // With no path parameter the path is taken from the page's address: host, port and "?x=1" are
  // left out and "/cart" remains.
  auto viaHeader = Req("GET", "/api/navbar", "HX-Current-Url: http://10.0.0.5:8080/cart?x=1\r\n");
  EXPECT_EQ(viaHeader->body, cart->body);
  auto badHeader = Req("GET", "/api/navbar", "HX-Current-Url: ::not a url::\r\n");
  // An address that cannot be parsed is treated as if none had been given.
  EXPECT_EQ(badHeader->body, none->body);
}

TEST_F(WebTest, NavbarReadsTheCurrentAddressUpToItsFragment) {
  auto cart = Req("GET", "/api/navbar?path=/cart");
  auto none = Req("GET", "/api/navbar");
  // If both navbars were alike, each case in the loop would pass without showing anything, so the
  // test stops here.
  ASSERT_NE(cart->body, none->body);
  struct Case {
    const char* url;
    bool isCart;
  };
  for (const Case& k :
       {Case{"http://10.0.0.5:8080/cart#top", true}, Case{"http://10.0.0.5:8080/cart?x=1#top", true},
        Case{"http://10.0.0.5:8080/cart#", true}, Case{"http://10.0.0.5:8080/#/cart", false}, Case{"#top", false}}) {
    auto r = Req("GET", "/api/navbar", std::string("HX-Current-Url: ") + k.url + "\r\n");
    EXPECT_EQ(r->status, 200) << k.url;
    EXPECT_EQ(r->body, k.isCart ? cart->body : none->body) << k.url;
  }
}

}  // namespace
}  // namespace brl::testing

namespace brl::testing {
namespace {

// The program before the other modules mount their groups: the places of
// the signed-in groups are still behind the gate.
class BareRouterTest : public WebTest {
 protected:
  // With no groups mounted, only the routes that the router registers itself are left.
  server::RouteMounts Mounts() override { return {}; }
};

// Each place is asked for twice. Without a session the answer is 302, with the admin's it is 404,
// so the gate decides before a route is looked up and does not depend on the route being there.
TEST_F(BareRouterTest, SignedInPlacesAreGatedBeforeTheirGroupsExist) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"GET", "/events"},          {"GET", "/events/past"},      {"POST", "/imports/upload"},
               {"GET", "/settings/"},       {"GET", "/orders/details/1"}, {"GET", "/reports"},
               {"GET", "/favourites"},      {"GET", "/users/edit/1"},     {"GET", "/analytics"},
               {"GET", "/troubleshooting"}, {"GET", "/whatsnew"},         {"GET", "/logs"},
               {"GET", "/logs/download"},   {"POST", "/update-app"}};
  std::string admin = SignIn("admin", "admin-pw");
  ASSERT_FALSE(admin.empty());
  for (const auto& c : cases) {
    // One side is made a std::string because == on two char pointers would compare addresses and
    // not text.
    auto anon = Req(c.method, c.path, "", c.method == std::string("POST") ? "x=1" : "");
    BRL_ASSERT_OK(anon) << c.path;
    EXPECT_EQ(anon->status, 302) << c.method << " " << c.path;
    EXPECT_EQ(anon->headers.Get("Location"), "/login") << c.path;
    auto in = Req(c.method, c.path, CookieHeader(admin), c.method == std::string("POST") ? "x=1" : "");
    EXPECT_EQ(in->status, 404) << c.method << " " << c.path;
    EXPECT_EQ(in->body, "404 page not found\n") << c.path;
  }
  // The tablets' two favourites actions pass the gate even so.
  EXPECT_EQ(Req("POST", "/favourites/save", "", "x=1")->status, 404);
  // Outside the groups an unknown path is 404 whatever the session.
  EXPECT_EQ(Req("GET", "/eventsx")->status, 404);
}

}  // namespace
}  // namespace brl::testing

namespace brl::testing {
namespace {

// Sessions whose tokens cannot be made: nothing can be saved.
class UnsavableSessionTest : public WebTest {
 protected:
  // Every new token fails, so a session can be changed in memory during a request but never stored
  // or given a cookie.
  std::shared_ptr<server::SessionManager> MakeSessions() override {
    server::SessionManager::Options opt;
    opt.newToken = []() -> Result<std::string> { return Fail("no randomness"); };
    return std::make_shared<server::SessionManager>(opt);
  }
};

TEST_F(UnsavableSessionTest, ASessionThatCannotBeSavedIsAnswered500) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"POST", "/login", "username=admin&password=admin-pw"},  // writes the session, then redirects
      {"POST", "/put-cart", "number=A-1"},                     // writes the session, then 200 with no body
  };
  // In both cases the handler has already chosen its own answer, a redirect or a 200, and the
  // failed save afterwards replaces it. A client is therefore not told that a sign-in or a cart
  // was kept when it was not.
  for (const auto& c : cases) {
    auto r = Req(c.method, c.target, "", c.body);
    BRL_ASSERT_OK(r) << c.target;
    EXPECT_EQ(r->status, 500) << c.target;
    // The newline at the end tells this answer from the recovery's, so the failure is reported as
    // an error and not thrown.
    EXPECT_EQ(r->body, "Internal Server Error\n") << c.target;
    EXPECT_TRUE(SetCookieLine(*r, "session").empty()) << c.target;
  }
  // A request that changes no session is answered as usual.
  auto page = Req("GET", "/login");
  EXPECT_EQ(page->status, 200);
  // A wrong password changes nothing either: the login page with its message.
  auto wrong = Req("POST", "/login", "", "username=admin&password=nope");
  EXPECT_EQ(wrong->status, 200);
  EXPECT_NE(wrong->body.find("Invalid username or password"), std::string::npos);
}

// A start that could use no backup is told in the desktop window before
// anyone signs in; a LAN device's sign-in page does not show it, and a
// restore that went well waits for the dashboard.
TEST_F(WebTest, TheWindowsSignInPageTellsADamagedStartThatNoBackupReplaced) {
  const std::string secret = "window-secret-for-this-test";
  // A second listener runs the fixture's own handler behind WindowEntry, so both entrances share
  // one database and one set of paths and differ only in how a request comes in.
  auto s = http::Server::Listen("127.0.0.1", 0, server::WindowEntry(handler, secret));
  BRL_ASSERT_OK(s);
  auto win = std::move(*s);
  win->Start();
  // The window's requests carry this cookie with the value given to WindowEntry above; the LAN
  // case sends no cookie.
  const std::string mark = std::string("Cookie: ") + server::kWindowCookie + "=" + secret + "\r\n";
  db::RestoreNotice n;
  n.restored = false;
  n.reason = "there is no backup";
  // Only a name to be shown in the notice; no such file is made here.
  n.archivedAs = paths.BaseDir + "/app.db.corrupt.20261218_101010";
  n.backupsDir = paths.Backups;
  struct Case {
    const char* name;
    bool restored;
    bool window;
    bool shown;
  };
  for (const Case& c :
       {Case{"window, no backup used", false, true, true}, Case{"LAN, no backup used", false, false, false},
        Case{"window, restored", true, true, false}}) {
    SCOPED_TRACE(c.name);
    n.restored = c.restored;
    // Written again in each round, so every case starts from its own notice and not from the
    // previous one.
    BRL_ASSERT_OK(db::WriteRestoreNotice(paths, n));
    // The window case goes to the second listener with its cookie, the LAN case to the fixture's
    // port without one.
    auto r = Fetch(c.window ? win->Port() : port, "GET", "/", c.window ? mark : "");
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("Sign In"), std::string::npos);
    // Title and archived name must appear or be missing together, as the case says; the page
    // itself is the sign-in page each time.
    EXPECT_EQ(r->body.find(db::kNoUsableBackupTitle) != std::string::npos, c.shown) << r->body;
    EXPECT_EQ(r->body.find(n.archivedAs) != std::string::npos, c.shown);
  }
  BRL_ASSERT_OK(db::DismissRestoreNotice(paths));
  auto r = Fetch(win->Port(), "GET", "/", mark);
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->body.find(db::kNoUsableBackupTitle), std::string::npos);
  // This listener is not known to TearDown, so it is stopped here, before the database that its
  // handler uses is closed.
  win->Shutdown(std::chrono::seconds(2));
}

}  // namespace
}  // namespace brl::testing
