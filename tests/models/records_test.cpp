/*
 * Checks the rules for matching a file name to a photographer, the lowering of text that the
 * caseless match is expected to agree with, and the JSON of the stored records. The matcher tests
 * build a PrefixMatcher from a list and ask it for one name at a time. The JSON tests compare the
 * whole text, so a renamed, moved or added key fails them.
 */
#include <gtest/gtest.h>

#include "models/models.h"

using namespace brl;
using namespace brl::models;

TEST(ResolvePhotographer, LongestPrefixCaseInsensitive) {
  // Both prefixes fit img_7001.jpg, and the five characters of IMG_7 beat the three of IMG;
  // IMG_6001.JPG fits only the shorter one.
  std::vector<PhotographerPrefix> p = {{1, 1, "IMG", "A"}, {2, 1, "IMG_7", "B"}};
  EXPECT_EQ(PrefixMatcher(p).ResolvePhotographer("img_7001.jpg"), "B");
  EXPECT_EQ(PrefixMatcher(p).ResolvePhotographer("IMG_6001.JPG"), "A");
  EXPECT_EQ(PrefixMatcher(p).ResolvePhotographer("DSC001.jpg"), "");
  // Same length: the first in the given order wins.
  std::vector<PhotographerPrefix> q = {{1, 1, "AB", "X"}, {2, 1, "ab", "Y"}};
  EXPECT_EQ(PrefixMatcher(q).ResolvePhotographer("abc.jpg"), "X");
  // An empty prefix never matches; a longer prefix than the name never matches.
  std::vector<PhotographerPrefix> e = {{1, 1, "", "Nobody"}, {2, 1, "abc.jpgx", "Long"}};
  EXPECT_EQ(PrefixMatcher(e).ResolvePhotographer("abc.jpg"), "");
  // Non-ASCII letters are lowered too.
  std::vector<PhotographerPrefix> u = {{1, 1, "\xC3\x89T\xC3\x89", "Summer"}};  // "ÉTÉ"
  EXPECT_EQ(PrefixMatcher(u).ResolvePhotographer("\xC3\xA9t\xC3\xA9_01.jpg"), "Summer");
}

TEST(LowerText, UnicodeAndInvalidBytes) {
  EXPECT_EQ(LowerText("ABC xyz"), "abc xyz");
  // The literal is split because a hex escape takes in the hex digits that follow it, and the C of
  // COLE is one.
  EXPECT_EQ(LowerText("\xC3\x89"
                      "COLE"),
            "\xC3\xA9"
            "cole");
  EXPECT_EQ(LowerText("\xCE\x91\xCE\x92"), "\xCE\xB1\xCE\xB2");  // Greek
  // The byte FF cannot occur in UTF-8. It is kept as it is, and lowering goes on behind it.
  EXPECT_EQ(LowerText("a\xFF"
                      "B"),
            "a\xFF"
            "b");
}

TEST(RecordJson, KeysAsStored) {
  Event e;
  e.ID = 3;
  e.EventName = "Gala";
  // The event keeps its own offset in the JSON: 14:30:12+01:00 is not turned into 13:30:12Z.
  e.EventOpenDate = timefmt::Time::FromCivil(2026, 9, 5, 14, 30, 12, 0, 3600, "BST");
  e.OrderFolders = true;
  e.TotalSales = 12.5;
  EXPECT_EQ(*js::Dump(ToJson(e)),
            R"({"id":3,"event_name":"Gala","event_location":"","images_location":"","orders_location":"",)"
            R"("event_open_date":"2026-09-05T14:30:12+01:00","search":false,"upsell":false,"watermark":false,)"
            R"("packages":false,"disable_cart":false,"order_folders":true,"pricing_table_id":0,"total_sales":12.5,)"
            R"("is_active":false,"analytics_data":""})");
  User u;
  u.ID = 1;
  u.Username = "admin";
  u.PasswordHash = "$2b$10$secret";
  u.Role = "admin";
  auto uj = *js::Dump(ToJson(u));
  // The hash is set on the record but has no key in the JSON, so none of its text may turn up.
  EXPECT_EQ(uj.find("secret"), std::string::npos);
  EXPECT_EQ(uj, R"({"id":1,"name":"","username":"admin","last_logged_in":"0001-01-01T00:00:00Z",)"
                R"("last_logged_out":"0001-01-01T00:00:00Z","role":"admin"})");
  Settings s;
  auto sj = *js::Dump(ToJson(s));
  // A fresh Settings is not all zeros: the refresh timer starts at 60 and the port at 8080.
  EXPECT_EQ(sj, R"({"id":0,"logo_admin":"","logo_page":"","main_color":"","text_color":"","default_logo":"",)"
                R"("default_logo_page":"","no_folder_message":"","watermark":false,"show_setup_dialog":false,)"
                R"("currency_symbol":"","custom_refresh_timer":60,"buy_round_enabled":false,"buy_round_price":0,)"
                R"("buy_round_description":"","server_port":8080})");
  EXPECT_EQ(*js::Dump(ToJson(GalleryFolder{"S 1", "S 1", "S 1/a.jpg", true})),
            R"({"name":"S 1","path":"S 1","thumbnail_path":"S 1/a.jpg","is_directory":true})");
  EXPECT_EQ(*js::Dump(ToJson(ImportTrendPoint{"2026-09-05", 8})), R"({"date":"2026-09-05","image_count":8})");
  EXPECT_EQ(*js::Dump(ToJson(PhotographerPrefix{1, 2, "IMG", "Ann"})),
            R"({"id":1,"event_id":2,"prefix":"IMG","photographer_name":"Ann"})");
}
