// The file routes and the open routes' body limits, over the real listener.
#include "server/web_fixture.h"

#include <fmt/format.h>

#include "assets/assets.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::testing {
namespace {

TEST_F(WebTest, LinksInsideServedFoldersNeverLeadOut) {
  // Beside the folders: the database and a secret folder; inside: a photo.
  std::ofstream(fs::path(paths.BaseDir) / "outside.txt") << "TOP-SECRET";
  fs::create_directories(fs::path(paths.BaseDir) / "private");
  std::ofstream(fs::path(paths.BaseDir) / "private" / "key.txt") << "TOP-SECRET";
  ActivateEvent();
  for (const std::string& root : {paths.OneClickUpload, paths.CustomImages}) {
    fs::path s = fs::path(root) / "S";
    fs::create_directories(s);
    std::ofstream(s / "ok.jpg") << "JPEGDATA";
    std::string up = fs::relative(paths.BaseDir, s).string();
    fs::create_symlink(up + "/outside.txt", s / "db.jpg");
    fs::create_symlink(fs::path(paths.BaseDir) / "outside.txt", s / "abs.jpg");
    fs::create_directory_symlink(up + "/private", s / "out");
    fs::create_symlink("ok.jpg", s / "in.jpg");
    fs::create_directory_symlink(".", s / "here");
  }
  for (const char* route : {"/imports/view/", "/additional_static/", "/custom_static/"}) {
    SCOPED_TRACE(route);
    for (const char* out : {"S/db.jpg", "S/abs.jpg", "S/out/key.txt", "S/out/", "S/out"}) {
      auto r = Req("GET", std::string(route) + out);
      BRL_ASSERT_OK(r) << out;
      EXPECT_EQ(r->status, 404) << out;
      EXPECT_EQ(r->body.find("TOP-SECRET"), std::string::npos) << out;
      EXPECT_EQ(r->body.find("key.txt"), std::string::npos) << out;
    }
    for (const char* in : {"S/in.jpg", "S/here/ok.jpg", "S/ok.jpg"}) {
      auto r = Req("GET", std::string(route) + in);
      BRL_ASSERT_OK(r) << in;
      EXPECT_EQ(r->status, 200) << in;
      EXPECT_EQ(r->body, "JPEGDATA") << in;
    }
  }
}

TEST_F(WebTest, EveryFileRouteForbidsSniffing) {
  ActivateEvent();
  std::ofstream(fs::path(paths.OneClickUpload) / "page") << "<html><script>alert(1)</script>";
  std::ofstream(fs::path(paths.CustomImages) / "page") << "<html><script>alert(1)</script>";
  for (const char* target : {"/imports/view/page", "/additional_static/page", "/custom_static/page",
                             "/static/js/app.js", "/imports/view/missing", "/static/missing"}) {
    auto r = Req("GET", target);
    BRL_ASSERT_OK(r) << target;
    EXPECT_EQ(r->headers.Get("X-Content-Type-Options"), "nosniff") << target;
  }
  // The program's own files keep their types and run as pages may.
  auto js = Req("GET", "/static/js/app.js");
  EXPECT_EQ(js->headers.Get("Content-Type"), "application/javascript");
  // Every answer refuses framing; only uploaded and imported files are sandboxed.
  EXPECT_EQ(js->headers.Get("Content-Security-Policy").find("sandbox"), std::string::npos)
      << js->headers.Get("Content-Security-Policy");
}

// Imported and uploaded files are typed by an image extension only and
// sandboxed: markup in them never runs as a page of this origin.
TEST_F(WebTest, ImportedAndUploadedFilesAreImagesOrInertBytes) {
  ActivateEvent();
  const std::string markup = "<html><script>alert(document.cookie)</script></html>";
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"page", "application/octet-stream"},  // sniffed as HTML before
      {"x.html", "application/octet-stream"},
      {"x.HTM", "application/octet-stream"},
      {"x.svg", "application/octet-stream"},  // an image that runs script
      {"x.js", "application/octet-stream"},
      {"x.txt", "application/octet-stream"},
      {"x.png", "image/png"},
      {"X.JPG", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},
      {"x.gif", "image/gif"},
      {"x.webp", "image/webp"},
      {"x.tif", "image/tiff"},
  };
  for (const std::string& root : {paths.OneClickUpload, paths.CustomImages})
    for (const Case& c : cases) std::ofstream(fs::path(root) / c.name) << markup;
  for (const char* route : {"/imports/view/", "/additional_static/", "/custom_static/"})
    for (const Case& c : cases) {
      auto r = Req("GET", std::string(route) + c.name);
      BRL_ASSERT_OK(r);
      EXPECT_EQ(r->status, 200) << route << c.name;
      EXPECT_EQ(r->headers.Get("Content-Type"), c.type) << route << c.name;
      EXPECT_EQ(r->headers.Get("Content-Security-Policy"), "sandbox") << route << c.name;
      EXPECT_EQ(r->headers.Get("X-Content-Type-Options"), "nosniff") << route << c.name;
      EXPECT_EQ(r->body, markup) << route << c.name;
    }
  // Folder listings and misses are sandboxed too.
  for (const char* target : {"/imports/view/", "/imports/view/missing.png", "/custom_static/missing"}) {
    auto r = Req("GET", target);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->headers.Get("Content-Security-Policy"), "sandbox") << target;
  }
}

// A GET or HEAD of a script, sheet or imported photo without a body is
// answered apart from the session and identity work; one with a body goes
// through the whole chain. Both must give the same answer, field for field.
TEST_F(WebTest, FileAnswersAreTheSameWhicheverWayTheRequestGoes) {
  fs::create_directories(fs::path(paths.OneClickUpload) / "Session 1");
  std::ofstream(fs::path(paths.OneClickUpload) / "Session 1" / "p.jpg") << "JPEGDATA-0123456789";
  std::ofstream(fs::path(paths.BaseDir) / "secret.txt") << "TOP-SECRET";
  auto first = Req("GET", "/static/js/app.js");
  BRL_ASSERT_OK(first);
  const std::string lm = first->headers.Get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  const std::string admin = CookieHeader(SignIn("admin", "admin-pw"));
  struct Case {
    const char* method;
    const char* target;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"GET", "/static/js/app.js", "", 200},
      {"HEAD", "/static/js/app.js", "", 200},
      {"GET", "/static/css/site.css", "", 200},
      {"GET", "/static/css/site.CSS", "", 200},
      {"GET", "/static/js/app.js", admin, 200},
      {"GET", "/static/js/app.js", "Range: bytes=0-6\r\n", 206},
      {"GET", "/static/js/app.js", "Range: bytes=0-1,4-5\r\n", 206},
      {"GET", "/static/js/app.js", "Range: bytes=500-600\r\n", 416},
      {"GET", "/static/js/app.js", "If-Modified-Since: " + lm + "\r\n", 304},
      {"HEAD", "/static/js/app.js", "If-Modified-Since: " + lm + "\r\n", 304},
      {"GET", "/static/js/app.js", "If-Modified-Since: Mon, 02 Jan 2006 15:04:05 GMT\r\n", 200},
      {"GET", "/static/js/app.js", "If-Unmodified-Since: Mon, 02 Jan 2006 15:04:05 GMT\r\n", 412},
      {"GET", "/static/js/none.js", "", 404},
      {"GET", "/static/js/", "", 200},
      {"GET", "/static/js", "", 301},
      {"GET", "/static/js/index.html", "", 301},
      {"GET", "/imports/view/Session%201/p.jpg", "", 200},
      {"HEAD", "/imports/view/Session%201/p.jpg", "", 200},
      {"GET", "/imports/view/Session%201/p.jpg", admin, 200},
      {"GET", "/imports/view/Session%201/p.jpg", "Range: bytes=-4\r\n", 206},
      {"GET", "/imports/view/Session%201/p.jpg", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", 304},
      {"GET", "/imports/view/Session%201/none.jpg", "", 404},
      {"GET", "/imports/view/", "", 200},
      {"GET", "/imports/view/..%5csecret.txt", "", 404},
      {"GET", "/imports/view/secret.txt%00.jpg", "", 404},
  };
  // Date aside, every field in its order, and the body; a multipart
  // answer's random boundary read as "B".
  auto seen = [](const http::testing::Resp& r) {
    std::string boundary, out;
    if (auto ct = r.headers.Get("Content-Type"); ct.starts_with("multipart/byteranges; boundary="))
      boundary = ct.substr(ct.find('=') + 1);
    auto plain = [&](std::string v) {
      for (size_t at; !boundary.empty() && (at = v.find(boundary)) != std::string::npos;)
        v.replace(at, boundary.size(), "B");
      return v;
    };
    for (const auto& [k, v] : r.headers.All())
      if (k != "Date") out += k + ": " + plain(v) + "\n";
    return out + "\n" + plain(r.body);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers);
    auto direct = Fetch(port, c.method, c.target, c.headers);
    auto whole = Fetch(port, c.method, c.target, c.headers + "Content-Type: application/octet-stream\r\n", "x");
    BRL_ASSERT_OK(direct);
    BRL_ASSERT_OK(whole);
    EXPECT_EQ(direct->status, c.status);
    EXPECT_EQ(whole->status, direct->status);
    EXPECT_EQ(seen(*whole), seen(*direct));
    EXPECT_FALSE(direct->headers.Has("Set-Cookie"));
    // What every file answer carries.
    EXPECT_EQ(direct->headers.Get("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(direct->headers.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(direct->headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(direct->body.find("TOP-SECRET"), std::string::npos);
  }
  auto photo = Req("GET", "/imports/view/Session%201/p.jpg");
  EXPECT_EQ(photo->body, "JPEGDATA-0123456789");
  EXPECT_EQ(photo->headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(photo->headers.Get("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(photo->headers.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(photo->headers.Get("Content-Length"), "19");
  EXPECT_EQ(first->headers.Get("Content-Security-Policy"), "frame-ancestors 'none'");
}

TEST_F(WebTest, FaviconIsTheProgramsIconForAnyone) {
  // The program's own embedded icon, as the real static tree holds it.
  const assets::File* icon = assets::Find("images/favicon.ico");
  ASSERT_NE(icon, nullptr);
  ASSERT_GT(icon->data.size(), 6u);
  EXPECT_EQ(icon->data.substr(0, 4), std::string_view("\0\0\1\0", 4));  // an icon container
  auto mem = std::dynamic_pointer_cast<http::MemFS>(staticFiles);
  ASSERT_TRUE(mem);
  mem->Add("images/favicon.ico", std::string(icon->data), http::FileTime(std::chrono::seconds(icon->modTime)));

  std::string admin = SignIn("admin", "admin-pw");
  for (const std::string& cookie : {std::string(), CookieHeader(admin)}) {
    auto r = Req("GET", "/favicon.ico", cookie);
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers.Get("Content-Type"), "image/x-icon");
    EXPECT_EQ(r->headers.Get("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(r->headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->body, icon->data);
    auto again = Req("GET", "/favicon.ico", cookie + "If-Modified-Since: " + r->headers.Get("Last-Modified") + "\r\n");
    EXPECT_EQ(again->status, 304);
  }
  EXPECT_EQ(Req("GET", "/static/images/favicon.ico")->body, icon->data);
}

TEST_F(WebTest, OpenRoutesReadNoMoreThanAForm) {
  const std::string part = "--B\r\nContent-Disposition: form-data; name=\"username\"; filename=\"x.bin\"\r\n\r\n";
  // A large multipart sign-in, declared and then sent chunked: 413, nothing spilled.
  {
    Client c(port);
    ASSERT_TRUE(
        c.Send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=B\r\n"
               "Content-Length: 314572800\r\n\r\n" +
               part + std::string(2 << 20, 'z')));
    auto r = c.Read();
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(port);
    std::string chunk = part + std::string(3 << 19, 'z');
    std::string req =
        "POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 2; i++) req += fmt::format("{:x}\r\n", chunk.size()) + chunk + "\r\n";
    req += "0\r\n\r\n";
    ASSERT_TRUE(c.Send(req));
    auto r = c.Read();
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 413);
  }
  // A URL-encoded form past the limit, on the open and on a signed-in route.
  std::string admin = SignIn("admin", "admin-pw");
  std::string big = "username=" + std::string(http::kMaxFormBody, 'u');
  EXPECT_EQ(Req("POST", "/login", "", big)->status, 413);
  EXPECT_EQ(Req("POST", "/put-cart", CookieHeader(admin), big)->status, 413);
  // A small multipart sign-in is only a failed sign-in: its files are never parsed.
  auto small = Req("POST", "/login", "Content-Type: multipart/form-data; boundary=B\r\n", part + "admin\r\n--B--\r\n");
  EXPECT_EQ(small->status, 200);
  EXPECT_TRUE(Names(spillTmp.path()).empty()) << "a spill was left";
  EXPECT_TRUE(Names(paths.UploadTemp).empty()) << "an upload's spill was left";
}

}  // namespace
}  // namespace brl::testing
