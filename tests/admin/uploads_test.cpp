// Image uploads of the settings page: real multipart bodies with real image
// files, stored in the custom images folder and served back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "admin/settings_files.h"
#include "admin_fixture.h"
#include "imaging/make_images.h"

namespace brl::testing {
namespace {

using Uploads = AdminWebTest;

std::string AsText(const testimg::Bytes& b) { return std::string(b.begin(), b.end()); }
std::string PNGFile(uint8_t shade, int w = 8) { return AsText(testimg::PNG(w, 8, testimg::Solid(shade, 40, 90), false)); }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Uploads, NamesKeepOnlyTheirLastElement) {
  const std::string png = PNGFile(10);
  for (const char* name : {"x/../dir/logo.png", "..\\\\..\\\\logo.png", "C:\\\\Users\\\\me\\\\logo.png"}) {
    fs::remove_all(paths.CustomImages);
    auto r = Upload("/settings/watermark", MultipartBody("watermark", name, png));
    ASSERT_EQ(r.status, 200) << name << ": " << r.body;
    EXPECT_NE(r.body.find("id=\"watermark-preview\""), std::string::npos);
    EXPECT_NE(r.body.find("src=\"/custom_static/logo.png\""), std::string::npos) << r.body;
    EXPECT_EQ(Settings().Get()->LogoPage, "logo.png");
    EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{"logo.png"});
    EXPECT_EQ(ReadAll(fs::path(paths.CustomImages) / "logo.png"), png);
  }
}

TEST_F(Uploads, EachUploadSetsItsOwnField) {
  struct Case { const char* path; const char* field; const char* preview; std::string models::Settings::*setting; };
  for (auto c : {Case{"/settings/branding", "branding", "branding-preview", &models::Settings::DefaultLogo},
                 Case{"/settings/folder-branding", "folder_branding", "folder-branding-preview",
                      &models::Settings::DefaultLogoPage}}) {
    auto r = Upload(c.path, MultipartBody(c.field, "b.gif", AsText(testimg::GIF(4, 4, testimg::Solid(1, 2, 3)))));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(std::string("id=\"") + c.preview + "\""), std::string::npos);
    EXPECT_EQ((*Settings().Get()).*c.setting, "b.gif");
  }
  auto jpg = Upload("/settings/branding", MultipartBody("branding", "j.jpg", AsText(testimg::JPEG(8, 8, testimg::Solid(9, 9, 9)))));
  EXPECT_EQ(jpg.status, 200);
  auto webp = Upload("/settings/branding",
                     MultipartBody("branding", "w.webp", AsText(testimg::WebPLossless(8, 8, testimg::Solid(9, 9, 9), false))));
  EXPECT_EQ(webp.status, 200) << webp.body;
  EXPECT_EQ(Settings().Get()->DefaultLogo, "w.webp");
}

TEST_F(Uploads, NamesWithUrlCharactersAreServedWhereThePreviewPoints) {
  const std::string png = PNGFile(20);
  auto r = Upload("/settings/watermark", MultipartBody("watermark", "a#1.png", png));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("src=\"/custom_static/a%231.png\""), std::string::npos) << r.body;
  EXPECT_EQ(Settings().Get()->LogoPage, "a#1.png");
  auto got = Get("/custom_static/a%231.png");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, png);
}

TEST_F(Uploads, FilesAreServedWithoutSniffingAndCached) {
  ASSERT_EQ(Upload("/settings/watermark", MultipartBody("watermark", "logo.png", PNGFile(30))).status, 200);
  auto r = Req("GET", "/custom_static/logo.png");  // the tablets fetch it without signing in
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->headers.Get("Cache-Control"), "public, max-age=86400");
}

TEST_F(Uploads, RefusedUploadsLeaveTheSettingAsItWas) {
  ASSERT_EQ(Upload("/settings/watermark", MultipartBody("watermark", "old.png", PNGFile(40))).status, 200);
  // No file at all, and a file field left empty by the browser.
  for (const std::string& body : {MultipartBody("other", "x.png", PNGFile(1)), MultipartBody("watermark", "", "")}) {
    auto r = Upload("/settings/watermark", body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Settings().Get()->LogoPage, "old.png");
  }
  auto notMultipart = Post("/settings/watermark", {{"watermark", "x"}});
  EXPECT_EQ(notMultipart.status, 500);
  // Markup named as an image, and kinds the pages do not show.
  for (const std::string& data : {std::string("<html><script>alert(1)</script></html>"),
                                  std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
                                  AsText(testimg::BMP24(4, 4, testimg::Solid(1, 1, 1)))}) {
    auto r = Upload("/settings/watermark", MultipartBody("watermark", "x.png", data));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Only JPEG, PNG, GIF or WebP images can be uploaded\n");
    EXPECT_EQ(Settings().Get()->LogoPage, "old.png");
  }
  EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{"old.png"});
}

// saveSettingsFile over a request made in memory, with the copy stopped halfway.
TEST_F(Uploads, AFailedCopyLeavesThePreviousFileWhole) {
  const std::string before = PNGFile(50);
  ASSERT_EQ(Upload("/settings/watermark", MultipartBody("watermark", "logo.png", before)).status, 200);
  const std::string bigger = PNGFile(60, 3000);  // several pieces of the copy
  http::Headers h;
  h.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
  auto req = http::Request::Make("POST", "/settings/watermark", MultipartBody("watermark", "logo.png", bigger), h);
  ASSERT_TRUE(req);
  admin::SaveFileHooks hooks;
  int pieces = 0;
  hooks.afterWrite = [&](int64_t) -> Status {
    if (++pieces == 1) return Fail("disk full (test)", ErrKind::IO);
    return Ok();
  };
  auto got = admin::saveSettingsFile(*req, "watermark", paths.CustomImages, hooks);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "disk full (test)");
  EXPECT_EQ(ReadAll(fs::path(paths.CustomImages) / "logo.png"), before);
  EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{"logo.png"});
}

TEST_F(Uploads, ConcurrentUploadsOfOneNameLeaveOneWhole) {
  const std::string a = PNGFile(70, 4000), b = AsText(testimg::JPEG(1500, 1500, testimg::Solid(200, 10, 10)));
  ASSERT_NE(a.size(), b.size());
  for (int round = 0; round < 3; ++round) {
    std::thread ta([&] { Upload("/settings/watermark", MultipartBody("watermark", "same.png", a)); });
    std::thread tb([&] { Upload("/settings/branding", MultipartBody("branding", "same.png", b)); });
    ta.join();
    tb.join();
    const std::string now = ReadAll(fs::path(paths.CustomImages) / "same.png");
    EXPECT_TRUE(now == a || now == b) << "size " << now.size();
    EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{"same.png"});
  }
}

TEST_F(Uploads, TheFolderIsMadeOnFirstUpload) {
  fs::remove_all(paths.CustomImages);
  auto r = Upload("/settings/branding", MultipartBody("branding", "first.png", PNGFile(80)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(fs::path(paths.CustomImages) / "first.png"));
}

}  // namespace
}  // namespace brl::testing
