// The settings page and the settings actions over real HTTP and a real database file.
#include <gtest/gtest.h>

#include <thread>

#include "admin_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

using SettingsActions = AdminWebTest;

// A value that is not on offer is not refused: "20", "abc" and "0" each answer 200 and fall back
// to 60. The answer has to name the stored value and not the sent one, so a post of "20" must show
// "60 seconds".
TEST_F(SettingsActions, RefreshTimerTakesOnlyTheOfferedValues) {
  struct Case {
    const char* in;
    int64_t stored;
  };
  // The order matters: "abc" follows 45, so the 60 expected there must have been written by that
  // post and cannot be left from an earlier one.
  for (auto c : {Case{"20", 60}, Case{"15", 15}, Case{"30", 30}, Case{"45", 45}, Case{"abc", 60}, Case{"0", 60}}) {
    auto r = Post("/settings/refresh-timer", {{"custom_refresh_timer", c.in}});
    ASSERT_EQ(r.status, 200) << c.in;
    EXPECT_EQ(Settings().Get()->CustomRefreshTimer, c.stored) << c.in;
    EXPECT_NE(r.body.find("<b>" + std::to_string(c.stored) + " seconds</b>"), std::string::npos) << c.in;
    EXPECT_NE(r.body.find("Refresh Timer Updated"), std::string::npos);
  }
}

TEST_F(SettingsActions, PortMustLieBetween1024And65535) {
  // 1023 and 65536 lie one step outside the range. Text, an empty field and a negative number get
  // the same 400 and the same message as a number out of range.
  for (const char* bad : {"1023", "65536", "80", "abc", "", "-1"}) {
    auto r = Post("/settings/port", {{"server_port", bad}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "Invalid port number. Port must be between 1024 and 65535.\n") << bad;
    // Nothing in the loop sets 8080. It is the port held before the first post, so a refused value
    // that was stored anyway would show here.
    EXPECT_EQ(Settings().Get()->ServerPort, 8080) << bad;
  }
  // Both ends of the range belong to it, so these two must be accepted and stored.
  for (int64_t good : {1024, 65535}) {
    auto r = Post("/settings/port", {{"server_port", std::to_string(good)}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Settings().Get()->ServerPort, good);
    EXPECT_NE(r.body.find("<b>" + std::to_string(good) + "</b>"), std::string::npos);
    EXPECT_NE(r.body.find("Please restart Brindlow for the new port setting to take effect."), std::string::npos);
  }
}

TEST_F(SettingsActions, BuyAllSwitchPriceAndDescription) {
  struct Case {
    // nullopt leaves the field out of the form altogether, which is how browsers send a checkbox
    // that is not ticked.
    std::optional<std::string> enabled;
    bool on;
  };
  // Only "on", "1" and "true" switch it on. The match is by exact case, so "TRUE" counts as off,
  // as does "yes". Because "yes" comes after "true", its false must be a fresh write.
  for (const auto& c : {Case{"TRUE", false}, Case{std::nullopt, false}, Case{"on", true}, Case{"1", true},
                        Case{"true", true}, Case{"yes", false}}) {
    Fields f{{"buy_round_price", "-5"}, {"buy_round_description", "All of it"}};
    if (c.enabled) f.push_back({"buy_round_enabled", *c.enabled});
    auto r = Post("/settings/buy-round", f);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Buy All gallery settings have been successfully updated."), std::string::npos);
    auto s = Settings().Get();
    EXPECT_EQ(s->BuyRoundEnabled, c.on) << c.enabled.value_or("<missing>");
    // A negative price is stored as sent. There is no lower limit here, unlike the port.
    EXPECT_EQ(s->BuyRoundPrice, -5.0);
    EXPECT_EQ(s->BuyRoundDescription, "All of it");
  }
  // The form replaces the whole group of fields. The loop left -5 and "All of it" behind, so 0 for
  // an unreadable price and "" for the missing description show that both were overwritten.
  ASSERT_EQ(Post("/settings/buy-round", {{"buy_round_price", "abc"}}).status, 200);
  EXPECT_EQ(Settings().Get()->BuyRoundPrice, 0.0);
  EXPECT_EQ(Settings().Get()->BuyRoundDescription, "");
}

TEST_F(SettingsActions, CurrencyIsStoredAsSent) {
  // The symbol is stored raw and escaped only when it is shown: "CHF <x>" stays so in the settings
  // but reads "CHF &lt;x&gt;" in the answer. The empty symbol is a valid choice.
  for (const char* sym : {"€", "", "CHF <x>"}) {
    auto r = Post("/settings/currency", {{"currency_symbol", sym}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Settings().Get()->CurrencySymbol, sym);
    EXPECT_NE(r.body.find("Currency symbol has been successfully updated to <b>" + str::EscapeHTML(sym) + "</b>."),
              std::string::npos)
        << r.body;
  }
}

TEST_F(SettingsActions, MessageReloadsThePage) {
  auto r = Post("/settings/message", {{"message", "Back soon"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The body is empty because htmx acts on this header alone and reloads the whole page, which
  // then shows the new message.
  EXPECT_EQ(r.headers.Get("HX-Refresh"), "true");
  EXPECT_EQ(Settings().Get()->NoFolderMessage, "Back soon");
  // An empty message is a value like others and clears the previous text.
  ASSERT_EQ(Post("/settings/message", {{"message", ""}}).status, 200);
  EXPECT_EQ(Settings().Get()->NoFolderMessage, "");
}

// The two actions change different fields of the same settings. If each read the settings, changed
// its field and wrote all of them back without excluding the other, the later write would undo the
// earlier one.
TEST_F(SettingsActions, ConcurrentActionsKeepEachOthersFields) {
  for (int i = 0; i < 50; ++i) {
    // Symbol and price both change each round, so a lost write shows up as the value of the round
    // before. A half such as 7.5 is exact in binary and survives the trip through text, which
    // allows the plain equality check below.
    const std::string sym = i % 2 ? "€" : "$";
    const double price = i + 0.5;
    std::thread a([&] { Post("/settings/currency", {{"currency_symbol", sym}}); });
    std::thread b([&] { Post("/settings/buy-round", {{"buy_round_price", std::to_string(price)}}); });
    // Both joins must come before the read and before the round ends, since the threads hold sym
    // and price by reference.
    a.join();
    b.join();
    auto s = Settings().Get();
    ASSERT_EQ(s->CurrencySymbol, sym) << i;
    ASSERT_EQ(s->BuyRoundPrice, price) << i;
  }
}

TEST_F(SettingsActions, PageShowsTheStoredSettings) {
  auto s = Settings().Get();
  s->CurrencySymbol = "$";
  // Zero is written straight to the store, past the form action that would turn it into 60. The
  // page must then still select an offered value, and that is 60.
  s->CustomRefreshTimer = 0;
  s->NoFolderMessage = "Nothing <yet>";
  s->LogoPage = "wm.png";
  BRL_ASSERT_OK(Settings().Update(*s));
  auto r = Get("/settings");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<title>Settings - Brindlow</title>"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"admin-content\""), std::string::npos);
  EXPECT_NE(r.body.find("<option value=\"$\" selected>$</option>"), std::string::npos);
  EXPECT_NE(r.body.find("<option value=\"60\" selected>60 seconds</option>"), std::string::npos);
  EXPECT_NE(r.body.find("Current Message: Nothing &lt;yet&gt;"), std::string::npos);
  EXPECT_NE(r.body.find("src=\"/custom_static/wm.png\""), std::string::npos);
  EXPECT_NE(r.body.find("Custom Price ($)"), std::string::npos);
  // Forms that cannot be read change nothing.
  auto bad = Req("POST", "/settings/currency",
                 CookieHeader(admin) + "Content-Type: application/x-www-form-urlencoded\r\n", "currency_symbol=%zz");
  // "%zz" is no valid percent escape, so decoding the form fails before the action can store a
  // symbol.
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "Invalid form\n");
  EXPECT_EQ(Settings().Get()->CurrencySymbol, "$");
}

TEST_F(SettingsActions, OrdinaryUsersUseTheSettingsToo) {
  const std::string uma = SignIn("uma", "user-pw");
  ASSERT_FALSE(uma.empty());
  EXPECT_EQ(Get("/settings", uma).status, 200);
  // Without a session cookie the same page answers with a redirect, so the check above passes
  // because uma is signed in and not because the page is open.
  EXPECT_EQ(Req("GET", "/settings")->status, 302);
}

}  // namespace
}  // namespace brl::testing
