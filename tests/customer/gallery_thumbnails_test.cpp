// The gallery keeps what it learnt of a session folder (its thumbnail, its
// subfolders) between requests: over real HTTP, a photo added to or removed
// from a session after the page was drawn shows on the next request, by the
// rule that the first photo by name is the thumbnail.
#include <gtest/gtest.h>

#include "customer/customer_fixture.h"

namespace brl::testing {
namespace {

class GalleryThumbnailTest : public CustomerTest {
 protected:
  static constexpr std::string_view kHX = "HX-Request: true\r\n";
  std::string Session(const std::string& s) { return paths.OneClickUpload + "/" + s; }
  Result<Resp> Landing(Tablet& tab) { return tab.Do("GET", "/gallery", "", std::string(kHX)); }
  static std::string Thumb(const std::string& photo) { return "src=\"/additional_static/" + photo + "\""; }
  static bool Has(const Result<Resp>& r, std::string_view text) {
    return r && r->status == 200 && r->body.find(text) != std::string::npos;
  }
};

TEST_F(GalleryThumbnailTest, APhotoAddedOrRemovedAfterThePageWasDrawnShowsOnTheNextRequest) {
  auto tab = NewTablet();
  Settle(Session("S1"));
  ASSERT_TRUE(Has(Landing(tab), Thumb("S1/IMG_0001.jpg")));
  ASSERT_TRUE(Has(Landing(tab), Thumb("S1/IMG_0001.jpg")));  // the kept answer

  // A photo that sorts first becomes the thumbnail.
  Photo("S1", "IMG_0000.jpg", 7);
  auto added = Landing(tab);
  EXPECT_TRUE(Has(added, Thumb("S1/IMG_0000.jpg"))) << added->body;
  EXPECT_FALSE(Has(added, Thumb("S1/IMG_0001.jpg")));

  // One that sorts later leaves it as it is.
  Settle(Session("S1"));
  ASSERT_TRUE(Has(Landing(tab), Thumb("S1/IMG_0000.jpg")));
  Photo("S1", "IMG_0050.jpg", 8);
  auto later = Landing(tab);
  EXPECT_TRUE(Has(later, Thumb("S1/IMG_0000.jpg")));
  EXPECT_FALSE(Has(later, "IMG_0050.jpg"));
  EXPECT_TRUE(Has(tab.Do("GET", "/gallery?path=S1", "", std::string(kHX)), Thumb("S1/IMG_0050.jpg")));

  // A removed thumbnail is not served: the next photo by name takes its place.
  Settle(Session("S1"));
  ASSERT_TRUE(Has(Landing(tab), Thumb("S1/IMG_0000.jpg")));
  fs::remove(Session("S1") + "/IMG_0000.jpg");
  auto removed = Landing(tab);
  EXPECT_TRUE(Has(removed, Thumb("S1/IMG_0001.jpg"))) << removed->body;
  EXPECT_FALSE(Has(removed, "IMG_0000.jpg"));
  EXPECT_EQ(tab.Do("GET", "/additional_static/S1/IMG_0000.jpg")->status, 404);

  // A session emptied of photos shows the folder placeholder.
  Settle(Session("S2"));
  ASSERT_TRUE(Has(Landing(tab), Thumb("S2/P_1.jpg")));
  fs::remove(Session("S2") + "/P_1.jpg");
  fs::remove(Session("S2") + "/P_2.jpg");
  auto empty = Landing(tab);
  EXPECT_FALSE(Has(empty, "S2/P_"));
  EXPECT_TRUE(Has(empty, "class=\"folder-placeholder"));
  EXPECT_FALSE(Has(empty, "/custom_static/\""));  // no branding set: nothing asked for
}

// Changes in the same instant as the read (the folder not yet settled) are
// seen too: such a folder is read again on every look.
TEST_F(GalleryThumbnailTest, AChangeRightAfterTheReadIsSeen) {
  auto tab = NewTablet();
  for (int i = 0; i < 20; ++i) {
    Photo("S1", "IMG_0000.jpg", 7);
    ASSERT_TRUE(Has(Landing(tab), Thumb("S1/IMG_0000.jpg"))) << i;
    fs::remove(Session("S1") + "/IMG_0000.jpg");
    auto r = Landing(tab);
    ASSERT_TRUE(Has(r, Thumb("S1/IMG_0001.jpg"))) << i;
    ASSERT_FALSE(Has(r, "IMG_0000.jpg")) << i;
  }
}

TEST_F(GalleryThumbnailTest, SearchFollowsTheFoldersToo) {
  auto tab = NewTablet();
  auto search = [&](const std::string& q) { return tab.Do("GET", "/gallery/search?q=" + q, "", std::string(kHX)); };
  Settle(Session("S2"));
  Settle(paths.OneClickUpload);
  ASSERT_TRUE(Has(search("S2"), Thumb("S2/P_1.jpg")));

  Photo("S2", "A_1.jpg", 9);
  EXPECT_TRUE(Has(search("S2"), Thumb("S2/A_1.jpg")));

  // A session that gains a visible subfolder is no longer a leaf; its leaf is.
  Settle(Session("S2"));
  ASSERT_TRUE(Has(search("S2"), Thumb("S2/A_1.jpg")));
  Photo("S2/Part", "B_1.jpg", 10);
  auto nested = search("S2");
  EXPECT_FALSE(Has(nested, Thumb("S2/A_1.jpg"))) << nested->body;
  EXPECT_TRUE(Has(search("Part"), Thumb("S2/Part/B_1.jpg")));

  // A new session at the top is found at once.
  Settle(paths.OneClickUpload);
  ASSERT_FALSE(Has(search("S3"), "S3/"));
  Photo("S3", "C_1.jpg", 11);
  EXPECT_TRUE(Has(search("S3"), Thumb("S3/C_1.jpg")));
}

}  // namespace
}  // namespace brl::testing
