// Image uploads of the settings page: real multipart bodies with real image
// files, stored in the custom images folder and served back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "admin/settings_files.h"
#include "admin_fixture.h"
#include "imaging/make_images.h"
#include "support/status_matchers.h"
#include "support/sync_trace.h"

namespace brl::testing {
namespace {

using Uploads = AdminWebTest;

// Multipart bodies and file contents are handled as strings here. Building from the range keeps
// zero bytes, which a conversion through a C string would cut at.
std::string AsText(const testimg::Bytes& b) { return std::string(b.begin(), b.end()); }
// A small valid PNG, 8 pixels high. Another shade gives another content, so tests can tell which
// upload a stored file came from; a larger width gives a bigger file.
std::string PNGFile(uint8_t shade, int w = 8) {
  return AsText(testimg::PNG(w, 8, testimg::Solid(shade, 40, 90), false));
}

// Reads in binary mode for comparison byte by byte. A file that cannot be opened reads as an empty
// string, so it fails a comparison with real image data.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory order is not defined, hence the sort. Names with a leading dot are listed too, which
// is how tests that compare the whole listing notice a temporary file left behind.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A name the program chose: the field, a random part, the decoded format's extension.
bool ChosenName(const std::string& name, const std::string& field, const std::string& ext) {
  // The added backslash escapes the dot that ext must begin with. For "branding" and ".png" the
  // pattern is branding-, then 16 letters, digits, underscores or hyphens, then .png, and the
  // whole name has to match.
  return std::regex_match(name, std::regex(field + "-[A-Za-z0-9_-]{16}\\" + ext));
}

TEST_F(Uploads, StoredUnderANameTheProgramChoosesWhateverTheUploadName) {
  const std::string png = PNGFile(10);
  // The names try folder steps, Windows paths, a page's extension, a "#" and no extension at all.
  // The data is the same PNG each time, so each stored name must end in .png.
  for (const char* name : {"logo.png", "x/../dir/logo.png", "..\\\\..\\\\logo.png", "C:\\\\Users\\\\me\\\\logo.png",
                           "x.html", "a#1.svg", "noextension"}) {
    // Emptying the folder lets the listing below expect exactly one file. It also means that from
    // the second round on the setting names an image that is gone, and the upload must cope with
    // that.
    fs::remove_all(paths.CustomImages);
    auto r = Upload("/settings/watermark", MultipartBody("watermark", name, png));
    ASSERT_EQ(r.status, 200) << name << ": " << r.body;
    const std::string stored = Settings().Get()->LogoPage;
    EXPECT_TRUE(ChosenName(stored, "watermark", ".png")) << name << " -> " << stored;
    EXPECT_NE(r.body.find("id=\"watermark-preview\""), std::string::npos);
    EXPECT_NE(r.body.find("src=\"/custom_static/" + stored + "\""), std::string::npos) << r.body;
    EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{stored});
    EXPECT_EQ(ReadAll(fs::path(paths.CustomImages) / stored), png);
  }
}

TEST_F(Uploads, EachUploadSetsItsOwnField) {
  struct Case {
    const char* path;
    const char* field;
    const char* preview;
    // A pointer to member lets each case name the settings field its upload should fill, so
    // mixed-up fields fail the check.
    std::string models::Settings::*setting;
  };
  for (auto c : {Case{"/settings/branding", "branding", "branding-preview", &models::Settings::DefaultLogo},
                 Case{"/settings/folder-branding", "folder_branding", "folder-branding-preview",
                      &models::Settings::DefaultLogoPage}}) {
    auto r = Upload(c.path, MultipartBody(c.field, "b.gif", AsText(testimg::GIF(4, 4, testimg::Solid(1, 2, 3)))));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(std::string("id=\"") + c.preview + "\""), std::string::npos);
    EXPECT_TRUE(ChosenName((*Settings().Get()).*c.setting, c.field, ".gif")) << (*Settings().Get()).*c.setting;
  }
  // The extension is the decoded format's, not the upload name's.
  auto jpg = Upload("/settings/branding",
                    MultipartBody("branding", "j.png", AsText(testimg::JPEG(8, 8, testimg::Solid(9, 9, 9)))));
  EXPECT_EQ(jpg.status, 200);
  // The upload was called j.png but holds JPEG data, so the stored name ends in .jpg. The WebP
  // sent as w.gif below likewise ends in .webp.
  EXPECT_TRUE(ChosenName(Settings().Get()->DefaultLogo, "branding", ".jpg")) << Settings().Get()->DefaultLogo;
  auto webp =
      Upload("/settings/branding",
             MultipartBody("branding", "w.gif", AsText(testimg::WebPLossless(8, 8, testimg::Solid(9, 9, 9), false))));
  EXPECT_EQ(webp.status, 200) << webp.body;
  EXPECT_TRUE(ChosenName(Settings().Get()->DefaultLogo, "branding", ".webp")) << Settings().Get()->DefaultLogo;
}

TEST_F(Uploads, AnImageNamedAsAPageIsStoredAndServedAsTheImageItIs) {
  const std::string png = PNGFile(20);
  auto r = Upload("/settings/branding", MultipartBody("branding", "x.html", png));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string stored = Settings().Get()->DefaultLogo;
  ASSERT_TRUE(ChosenName(stored, "branding", ".png")) << stored;
  EXPECT_NE(r.body.find("src=\"/custom_static/" + stored + "\""), std::string::npos) << r.body;
  auto got = Req("GET", "/custom_static/" + stored);  // as a tablet fetches it, not signed in
  BRL_ASSERT_OK(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->headers.Get("Content-Type"), "image/png");
  // If someone opens the file's address directly, this header makes the browser treat it as a
  // separate origin and run no scripts from it.
  EXPECT_EQ(got->headers.Get("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(got->body, png);
  EXPECT_FALSE(fs::exists(fs::path(paths.CustomImages) / "x.html"));
}

TEST_F(Uploads, AFileThatOnlyStartsLikeAnImageIsRefused) {
  // A good image goes in first, so the checks in the loop can show that a refusal keeps both the
  // setting and the file it names.
  ASSERT_EQ(Upload("/settings/branding", MultipartBody("branding", "old.png", PNGFile(21))).status, 200);
  const std::string before = Settings().Get()->DefaultLogo;
  // Half of this file still begins with the PNG signature but breaks off before the end of the
  // image.
  const std::string png = PNGFile(22, 64);
  struct Case {
    std::string name, data, answer;
  };
  // A PNG claiming 17000 x 17000 pixels: a few bytes that would decode to about 1 GB.
  testimg::Bytes bomb = testimg::PNG(8, 8, testimg::Solid(1, 2, 3), false);
  // Writes a number with its highest byte first, as PNG stores it: 17000 is 0x4268 and becomes 00
  // 00 42 68.
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bomb[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // A PNG starts with 8 signature bytes, then 4 for the chunk length and 4 for the chunk type,
  // which puts the width at 16 and the height at 20.
  be32(16, 17000), be32(20, 17000);
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and sits
  // right after them at 29. Left as it was, it would not match the changed size, and the file
  // could be refused as damaged before its size is judged.
  be32(29, static_cast<uint32_t>(crc32(0, bomb.data() + 12, 17)));
  // The first four begin with the marks of their format and would pass a look at the leading
  // bytes; only decoding tells them from images. The last one has a well-formed header, but 17000
  // x 17000 is 289 million pixels, above the limit of 200 million.
  for (const Case& c : {
           Case{"x.html", "\x89PNG\r\n\x1a\n<html><script>alert(document.cookie)</script></html>",
                std::string(admin::kImageUnreadable)},
           Case{"x.png", png.substr(0, png.size() / 2), std::string(admin::kImageUnreadable)},  // cut short
           Case{"x.jpg", "\xff\xd8\xff\xe0<script>alert(1)</script>", std::string(admin::kImageUnreadable)},
           Case{"x.gif", "GIF89a\x01\x01\x01\x01<script>alert(1)</script>", std::string(admin::kImageUnreadable)},
           Case{"bomb.png", AsText(bomb), "image too large: 17000x17000 exceeds 200 megapixels"},
       }) {
    auto r = Upload("/settings/branding", MultipartBody("branding", c.name, c.data));
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(r.body, c.answer + "\n") << c.name;
    EXPECT_EQ(Settings().Get()->DefaultLogo, before) << c.name;
    // Still only the first image: a refused upload leaves neither a stored file nor a temporary
    // one.
    EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{before}) << c.name;
  }
}

TEST_F(Uploads, ImagesStoredUnderTheirOldNamesStillServe) {
  // Names an earlier version kept from the upload, set straight in the row.
  fs::create_directories(paths.CustomImages);
  const std::string png = PNGFile(23);
  // The "#" is what makes this name awkward, because in a link it starts the fragment.
  std::ofstream(fs::path(paths.CustomImages) / "a#1.png", std::ios::binary) << png;
  std::ofstream(fs::path(paths.CustomImages) / "evil.html") << "<html><script>alert(1)</script></html>";
  auto s = Settings().Get();
  BRL_ASSERT_OK(s);
  s->LogoPage = "a#1.png";
  s->DefaultLogo = "evil.html";
  BRL_ASSERT_OK(Settings().Update(*s));
  auto page = Get("/settings");
  // The page must write the "#" as %23. Otherwise the browser would ask for "a" only and the image
  // would not show.
  EXPECT_NE(page.body.find("src=\"/custom_static/a%231.png\""), std::string::npos);
  auto img = Get("/custom_static/a%231.png");
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(img.body, png);
  // Still there, but no longer a page of our origin.
  auto evil = Get("/custom_static/evil.html");
  EXPECT_EQ(evil.status, 200);
  // A file that is no image goes out as plain bytes, so the browser does not render it as a page.
  EXPECT_EQ(evil.headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(evil.headers.Get("Content-Security-Policy"), "sandbox");
}

TEST_F(Uploads, FilesAreServedWithoutSniffingAndCached) {
  ASSERT_EQ(Upload("/settings/watermark", MultipartBody("watermark", "logo.png", PNGFile(30))).status, 200);
  auto r = Req("GET", "/custom_static/" + Settings().Get()->LogoPage);  // the tablets fetch it without signing in
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  // Tells the browser to keep to the declared type and not guess another from the content.
  EXPECT_EQ(r->headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->headers.Get("Content-Security-Policy"), "sandbox");
  // The 86400 seconds are one day. Caching that long does not hide a new image, because each
  // upload gets a new name and with it a new address.
  EXPECT_EQ(r->headers.Get("Cache-Control"), "public, max-age=86400");
}

TEST_F(Uploads, RefusedUploadsLeaveTheSettingAsItWas) {
  ASSERT_EQ(Upload("/settings/watermark", MultipartBody("watermark", "old.png", PNGFile(40))).status, 200);
  const std::string before = Settings().Get()->LogoPage;
  // A complete body from which the cut cases are made, so each differs from an accepted upload
  // only in where it ends.
  const std::string whole = MultipartBody("watermark", "x.png", PNGFile(41));
  struct Case {
    std::string what, body, answer;
  };
  // The answer depends on the cause: no image in the expected field, a body that ends too early,
  // or content of a kind that is not taken. A type is judged by the data, as the last three are
  // all named x.png.
  for (const Case& c : {
           // No file at all, and a file field left empty by the browser.
           Case{"other field", MultipartBody("other", "x.png", PNGFile(1)), std::string(admin::kNoImageSent)},
           Case{"empty field", MultipartBody("watermark", "", ""), std::string(admin::kNoImageSent)},
           // Bodies cut short: in the image, in a part's header, before the closing boundary.
           Case{"cut in the image", whole.substr(0, whole.size() / 2), std::string(admin::kUploadIncomplete)},
           Case{"cut in a header", whole.substr(0, 60), std::string(admin::kUploadIncomplete)},
           Case{"no closing boundary", whole.substr(0, whole.size() - 8), std::string(admin::kUploadIncomplete)},
           // Markup named as an image, and kinds the pages do not show.
           Case{"markup", MultipartBody("watermark", "x.png", "<html><script>alert(1)</script></html>"),
                std::string(admin::kOnlyImages)},
           Case{"svg", MultipartBody("watermark", "x.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
                std::string(admin::kOnlyImages)},
           Case{"bmp", MultipartBody("watermark", "x.png", AsText(testimg::BMP24(4, 4, testimg::Solid(1, 1, 1)))),
                std::string(admin::kOnlyImages)},
       }) {
    auto r = Upload("/settings/watermark", c.body);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body, c.answer + "\n") << c.what;
    EXPECT_EQ(Settings().Get()->LogoPage, before) << c.what;
  }
  // An ordinary form post is not multipart at all and gets the same answer as a body that was cut
  // short.
  auto notMultipart = Post("/settings/watermark", {{"watermark", "x"}});
  EXPECT_EQ(notMultipart.status, 400);
  EXPECT_EQ(notMultipart.body, std::string(admin::kUploadIncomplete) + "\n");
  EXPECT_EQ(Settings().Get()->LogoPage, before);
  // Checked once after all the refusals, so a leftover from any of them would show up here.
  EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{before});
}

// saveSettingsFile over a request made in memory, with the copy stopped halfway.
TEST_F(Uploads, AFailedCopyLeavesThePreviousFileWhole) {
  const std::string before = PNGFile(50);
  ASSERT_EQ(Upload("/settings/watermark", MultipartBody("watermark", "logo.png", before)).status, 200);
  const std::string stored = Settings().Get()->LogoPage;
  // The new image is wider and has another shade, so a stored file that was partly overwritten
  // could not equal the old one.
  const std::string bigger = PNGFile(60, 3000);  // several pieces of the copy
  http::Headers h;
  h.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
  // The request is built in memory because the hooks are an argument of saveSettingsFile and
  // cannot be passed along with an HTTP post.
  auto req = http::Request::Make("POST", "/settings/watermark", MultipartBody("watermark", "logo.png", bigger), h);
  BRL_ASSERT_OK(req);
  admin::SaveFileHooks hooks;
  int pieces = 0;
  // Called while the copy runs, once data has been written. Failing on the first call stops the
  // copy when something is already on disk, which is the moment a half file could stay behind.
  hooks.afterWrite = [&](int64_t) -> Status {
    if (++pieces == 1) return Fail("disk full (test)", ErrKind::IO);
    return Ok();
  };
  auto got = admin::saveSettingsFile(*req, "watermark", paths.CustomImages, hooks);
  ASSERT_FALSE(got);
  // The hook's own error has to reach the caller unchanged, so the cause of a failed write is not
  // lost.
  EXPECT_EQ(got.error().message(), "disk full (test)");
  // The old image keeps its content and its name, since the new data must not go into a file that
  // is already in use.
  EXPECT_EQ(ReadAll(fs::path(paths.CustomImages) / stored), before);
  EXPECT_EQ(Listing(paths.CustomImages), std::vector<std::string>{stored});  // no half file left
}

// A stored image is synced before it takes its name and its folder after, so
// a power cut just after the answer leaves the image the setting names whole.
TEST_F(Uploads, AStoredImageIsSyncedBeforeItsNameAndItsFolderAfter) {
  for (const std::string field : {"watermark", "branding"}) {
    // The trace has to exist before the upload starts, and each field gets a fresh one so that the
    // first upload's steps do not mix with the second's.
    SyncTrace trace;
    auto r = Upload("/settings/" + field, MultipartBody(field, "logo.png", PNGFile(80, 2000)));
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = Settings().Get();
    // The watermark is kept in LogoPage and the branding in DefaultLogo.
    const std::string stored = field == "watermark" ? s->LogoPage : s->DefaultLogo;
    ASSERT_FALSE(stored.empty()) << field;
    EXPECT_EQ(trace.WholeWhenNamed((fs::path(paths.CustomImages) / stored).string()), "") << field;
  }
}

TEST_F(Uploads, ConcurrentUploadsOfOneNameEachStayWhole) {
  // Two large images of different formats and lengths: bytes of one ending up in the other's file
  // would break the full comparisons below.
  const std::string a = PNGFile(70, 4000), b = AsText(testimg::JPEG(1500, 1500, testimg::Solid(200, 10, 10)));
  ASSERT_NE(a.size(), b.size());
  for (int round = 0; round < 3; ++round) {
    // Each thread writes only its own response, and both are read after the joins, so they need no
    // lock.
    Resp ra, rb;
    std::thread ta([&] { ra = Upload("/settings/watermark", MultipartBody("watermark", "same.png", a)); });
    std::thread tb([&] { rb = Upload("/settings/branding", MultipartBody("branding", "same.png", b)); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.status, 200) << ra.body;
    ASSERT_EQ(rb.status, 200) << rb.body;
    auto s = Settings().Get();
    EXPECT_EQ(ReadAll(fs::path(paths.CustomImages) / s->LogoPage), a);
    EXPECT_EQ(ReadAll(fs::path(paths.CustomImages) / s->DefaultLogo), b);
    // The images each upload replaced went; no temporary is left.
    EXPECT_EQ(Listing(paths.CustomImages), (std::vector<std::string>{s->DefaultLogo, s->LogoPage}));
  }
}

// A replaced image goes with its replacement; a file the setting names that
// the program did not store for it, and a cut upload's leftover, are told apart.
TEST_F(Uploads, AReplacedImageIsRemovedAndLeftoversGoAtStart) {
  // The folder may not exist before the first upload, and opening a file for writing does not
  // create it.
  fs::create_directories(paths.CustomImages);
  const fs::path own = fs::path(paths.CustomImages) / "my-logo.png";
  std::ofstream(own) << "the operator's own file";
  // The setting is pointed at the file directly, so it names an image that never came through an
  // upload.
  BRL_ASSERT_OK(Settings().Change([](models::Settings& s) -> Status {
    s.LogoPage = "my-logo.png";
    return Ok();
  }));
  // The first upload replaces my-logo.png in the setting but must leave the file alone. The second
  // replaces an image the program named itself, and that one is deleted.
  auto r = Upload("/settings/watermark", MultipartBody("watermark", "w.png", PNGFile(60)));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string first = Settings().Get()->LogoPage;
  EXPECT_TRUE(fs::exists(own));  // not a name this program gave
  r = Upload("/settings/watermark", MultipartBody("watermark", "w.png", PNGFile(61)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(fs::exists(fs::path(paths.CustomImages) / first));
  EXPECT_TRUE(fs::exists(fs::path(paths.CustomImages) / Settings().Get()->LogoPage));

  // A temporary name has a leading dot and an ".upload-" part with numbers after it. The other
  // hidden file shares only the dot, which must not be enough to have it removed.
  const fs::path cut = fs::path(paths.CustomImages) / ".watermark-x.png.upload-99-0";
  std::ofstream(cut) << "half";
  std::ofstream(fs::path(paths.CustomImages) / ".hidden-other") << "not ours";
  // The result is the number of files removed. One means that the stored image and my-logo.png,
  // which are also in the folder, were not taken for leftovers.
  EXPECT_EQ(admin::RemoveSettingsUploadLeftovers(paths.CustomImages), 1);
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(fs::path(paths.CustomImages) / ".hidden-other"));
}

TEST_F(Uploads, TheFolderIsMadeOnFirstUpload) {
  // Removing a folder that is not there is no error, so this gives the same start either way.
  fs::remove_all(paths.CustomImages);
  auto r = Upload("/settings/branding", MultipartBody("branding", "first.png", PNGFile(80)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(fs::path(paths.CustomImages) / Settings().Get()->DefaultLogo));
}

}  // namespace
}  // namespace brl::testing
