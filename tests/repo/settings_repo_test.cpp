/*
 * Checks the store for the application's settings, which live in one row. Reading gives an object
 * with defaults filled in for some NULL columns; Update writes a whole object back to the row with
 * its id; Change loads the row, lets a callback edit it and saves the result. The tests compare
 * values read through the store with the raw columns, and make sure that a failed change leaves
 * the stored row alone.
 */
#include "repo/settings_repo.h"

#include <limits>

#include "repo/fixture.h"
#include "support/status_matchers.h"

using namespace brl;
using namespace brl::models;
using brl::repo::SettingsRepo;

using SettingsRepoTest = brl::testing::DBTest;

TEST_F(SettingsRepoTest, DefaultRowAndUpdate) {
  SettingsRepo r = repo::SettingsRepo(db_);
  auto s = r.Get();
  BRL_ASSERT_OK(s);
  // These values come from the row that a fresh database already has, as nothing has been written
  // yet.
  EXPECT_EQ(s->CurrencySymbol, "$");
  EXPECT_EQ(s->CustomRefreshTimer, 60);
  EXPECT_EQ(s->ServerPort, 8080);
  EXPECT_TRUE(s->ShowSetupDialog);
  EXPECT_FALSE(s->Watermark);
  EXPECT_FALSE(s->BuyRoundEnabled);
  // The two bytes are the UTF-8 form of the pound sign, so this also shows that text beyond ASCII
  // survives the round trip.
  s->CurrencySymbol = "\xC2\xA3";
  s->BuyRoundEnabled = true;
  s->BuyRoundPrice = 25.5;
  s->BuyRoundDescription = "All photos";
  s->NoFolderMessage = "Soon";
  s->ServerPort = 9090;
  s->LogoPage = "wm.png";
  BRL_ASSERT_OK(r.Update(*s));
  auto back = r.Get();
  BRL_ASSERT_OK(back);
  EXPECT_EQ(back->CurrencySymbol, "\xC2\xA3");
  EXPECT_TRUE(back->BuyRoundEnabled);
  EXPECT_EQ(back->BuyRoundPrice, 25.5);
  EXPECT_EQ(back->BuyRoundDescription, "All photos");
  EXPECT_EQ(back->NoFolderMessage, "Soon");
  EXPECT_EQ(back->ServerPort, 9090);
  EXPECT_EQ(back->LogoPage, "wm.png");
  // A row id that no longer exists changes nothing and is no error.
  back->ID = 42;
  back->ServerPort = 1;
  BRL_ASSERT_OK(r.Update(*back));
  // The port is still 9090 and not 1: the update matched on id 42 and didn't fall back to the one
  // existing row.
  EXPECT_EQ(r.Get()->ServerPort, 9090);
}

// Each field lands in its own column: a distinct value in every one, read back
// by the row's column names.
TEST_F(SettingsRepoTest, EveryFieldIsWrittenToItsOwnColumn) {
  SettingsRepo r = repo::SettingsRepo(db_);
  auto s = r.Get();
  BRL_ASSERT_OK(s);
  s->LogoAdmin = "a.png";
  s->LogoPage = "b.png";
  s->MainColor = "#111111";
  s->TextColor = "#222222";
  s->DefaultLogo = "c.png";
  s->DefaultLogoPage = "d.png";
  s->NoFolderMessage = "none yet";
  s->Watermark = true;
  s->ShowSetupDialog = false;
  s->CurrencySymbol = "kr";
  s->CustomRefreshTimer = 77;
  s->BuyRoundEnabled = true;
  s->BuyRoundPrice = 12.25;
  s->BuyRoundDescription = "every photo";
  s->ServerPort = 9191;
  BRL_ASSERT_OK(r.Update(*s));
  // Joining the columns in a fixed order exposes two swapped fields, which a write and read with
  // the same mistake would hide. In SQL, joining with a NULL gives NULL, so an unwritten NULL
  // column would fail the comparison too. The flags appear as 1 and 0.
  EXPECT_EQ(Scalar("SELECT logo_admin || '|' || logo_page || '|' || main_color || '|' || text_color || '|' || "
                   "default_logo || '|' || default_logo_page || '|' || no_folder_message || '|' || watermark || '|' "
                   "|| show_setup_dialog || '|' || currency_symbol || '|' || custom_refresh_timer || '|' || "
                   "buy_round_enabled || '|' || buy_round_price || '|' || buy_round_description || '|' || "
                   "server_port FROM settings"),
            "a.png|b.png|#111111|#222222|c.png|d.png|none yet|1|0|kr|77|1|12.25|every photo|9191");
  // Change writes the same way.
  BRL_ASSERT_OK(r.Change([](models::Settings& x) -> Status {
    x.TextColor = "#333333";
    return Ok();
  }));
  // The main colour is still the one saved before, so the callback started from the stored row and
  // not from an empty object.
  EXPECT_EQ(Scalar("SELECT text_color || '|' || main_color FROM settings"), "#333333|#111111");
}

TEST_F(SettingsRepoTest, NullColumns) {
  SettingsRepo r(db_);
  Exec(
      "UPDATE settings SET custom_refresh_timer = NULL, server_port = NULL, buy_round_price = NULL, "
      "currency_symbol = NULL, buy_round_enabled = NULL, logo_admin = NULL");
  auto s = r.Get();
  BRL_ASSERT_OK(s);
  // A NULL timer or port falls back to the same 60 and 8080 as the default row. The other NULLs
  // set here read as 0, empty or false.
  EXPECT_EQ(s->CustomRefreshTimer, 60);
  EXPECT_EQ(s->ServerPort, 8080);
  EXPECT_EQ(s->BuyRoundPrice, 0);
  EXPECT_EQ(s->CurrencySymbol, "");
  EXPECT_FALSE(s->BuyRoundEnabled);
  // Unlike buy_round_enabled, a NULL in this flag is an error. It is not the not-found kind, so
  // callers can tell an unreadable row from a missing one.
  Exec("UPDATE settings SET watermark = NULL");
  auto bad = r.Get();
  ASSERT_FALSE(bad);
  EXPECT_FALSE(IsNotFound(bad.error()));
  // With no row at all, reading doesn't invent defaults; it reports not found.
  Exec("DELETE FROM settings");
  auto none = r.Get();
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNotFound(none.error()));
}

TEST_F(SettingsRepoTest, ChangeWritesTheChangedRowOrNothing) {
  SettingsRepo repo(db_);
  auto s = repo.Change([](Settings& s) -> Status {
    s.CurrencySymbol = "€";
    return Ok();
  });
  BRL_ASSERT_OK(s);
  // Change returns the row as edited, and the next read agrees with it.
  EXPECT_EQ(s->CurrencySymbol, "€");
  EXPECT_EQ(repo.Get()->CurrencySymbol, "€");
  EXPECT_EQ(repo.Get()->ServerPort, 8080);

  auto failed = repo.Change([](Settings& s) -> Status {
    s.CurrencySymbol = "$";
    return Fail("no");
  });
  EXPECT_FALSE(failed);
  // The callback itself succeeds, but the infinite price makes the save fail. The currency edit
  // from the same callback is dropped with it, so the row is written whole or not at all.
  auto nan = repo.Change([](Settings& s) -> Status {
    s.CurrencySymbol = "$";
    s.BuyRoundPrice = std::numeric_limits<double>::infinity();
    return Ok();
  });
  EXPECT_FALSE(nan);
  EXPECT_EQ(repo.Get()->CurrencySymbol, "€");
}
