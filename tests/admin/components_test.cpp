// Markup of the administration dialogs and pages; expected texts written out by hand.
#include <gtest/gtest.h>

#include "admin/pricing_dialogs.h"
#include "admin/settings_page.h"
#include "admin/users_page.h"
#include "templates/html.h"

namespace brl::admin {
namespace {

// A plain substring search, so the expected texts also pin attribute order, spacing and which
// elements touch.
bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character, not by the needle's length, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The first argument is the table id and the second the price id. Both go into the form's address,
// while the table id alone picks the container to replace.
TEST(AdminMarkup, DeletePriceModal) {
  const std::string h = tpl::Render(DeletePriceModal(3, 7));
  EXPECT_TRUE(Has(
      h,
      R"(<h2 class="text-2xl font-black text-gray-800 tracking-tight">Delete Price?</h2><p class="text-gray-500 font-medium">Are you sure you want to delete this price? 3 7</p>)"))
      << h;
  // The handler's quotes appear as &#39; because attribute values are escaped. The raw string uses
  // a ~ delimiter, since the handler itself contains a closing parenthesis followed by a quote,
  // which would end a plain one.
  EXPECT_TRUE(Has(
      h,
      R"~(<form hx-post="/settings/prices/delete/3/7" hx-target="#prices-container-3" hx-swap="outerHTML transition:true" hx-on::after-request="if(event.detail.successful) document.getElementById(&#39;modal&#39;).remove()">)~"))
      << h;
  // This id is the one the form's after-request handler looks up to remove the dialog.
  EXPECT_TRUE(Has(h, R"(<div id="modal" )"));
}

// One table of cases for dialogs that share a frame. The empty currency symbol is included to show
// that it leaves an empty bold element and not a different sentence.
TEST(AdminMarkup, SuccessDialogTexts) {
  struct Case {
    tpl::Component c;
    std::string title, text;
  };
  for (const auto& c : {
           Case{RefreshTimerSuccessModal(60), "Refresh Timer Updated",
                "Client gallery idle refresh timer has been successfully updated to <b>60 seconds</b>."},
           Case{BuyRoundSuccessModal(), "Buy All Settings Saved",
                "Buy All gallery settings have been successfully updated."},
           Case{CurrencySuccessModal("€"), "Currency Symbol Updated",
                "Currency symbol has been successfully updated to <b>€</b>."},
           Case{CurrencySuccessModal(""), "Currency Symbol Updated",
                "Currency symbol has been successfully updated to <b></b>."},
           Case{ServerPortSuccessModal(9000), "Server Port Saved",
                "Preferred server port has been updated to <b>9000</b>."},
       }) {
    const std::string h = tpl::Render(c.c);
    // Title and text are joined into one needle, so the check fails if anything comes between the
    // heading and the paragraph.
    EXPECT_TRUE(Has(h, R"(<h2 class="text-2xl font-black text-gray-800 tracking-tight">)" + c.title +
                           R"(</h2><p class="text-gray-500 font-medium">)" + c.text + "</p>"))
        << h;
    EXPECT_TRUE(Has(h, "<span>Got it</span>"));
    EXPECT_TRUE(Has(h, R"~(onclick="__brl_closeModal()")~"));
  }
  // The port dialog carries a further note, because the new port takes effect only after a
  // restart.
  EXPECT_TRUE(Has(
      tpl::Render(ServerPortSuccessModal(9000)),
      R"(<div class="port-restart-note p-4 bg-amber-50 border border-amber-200 rounded-xl text-sm font-medium text-amber-800">Please restart Brindlow for the new port setting to take effect.</div>)"));
}

TEST(AdminMarkup, PriceListWithoutTiers) {
  const std::string h = tpl::Render(PriceList(4, {}));
  // The container must be the outermost element: the delete form swaps it by outerHTML, so the
  // answer has to bring the same id back for the next swap.
  EXPECT_TRUE(h.starts_with(R"(<div id="prices-container-4" class="space-y-4">)")) << h;
  // The placeholder spans five columns, matching the five headings checked below.
  EXPECT_TRUE(Has(
      h,
      R"(<tbody class="divide-y divide-gray-100"><tr><td colspan="5" class="px-4 py-6 text-center text-gray-400 italic">No prices added to this table yet.</td></tr></tbody>)"));
  EXPECT_TRUE(Has(
      h,
      R"(<th class="px-4 py-3">Product</th><th class="px-4 py-3">Qty From</th><th class="px-4 py-3">Qty To</th><th class="px-4 py-3">Price</th><th class="px-4 py-3 text-right">Actions</th>)"));
  // The table id travels in the query, so the create dialog knows which table the new tier belongs
  // to.
  EXPECT_TRUE(
      Has(h, R"( hx-get="/settings/prices/create?table_id=4" hx-target="#modal-container" hx-swap="innerHTML">)"));
  EXPECT_TRUE(Has(h, "<span>Add New Pricing Tier</span>"));
  // Two rows: the headings and the placeholder.
  EXPECT_EQ(Count(h, "<tr"), 2u);
}

// Row ids and addresses combine the table id passed to PriceList with the price's own id, giving 3
// and 7 here.
TEST(AdminMarkup, PriceListRows) {
  models::Price p;
  p.ID = 7;
  p.PricingTableID = 99;  // never used for the addresses
  // Holds markup characters on purpose; the row must show them as &lt;gloss&gt;.
  p.Name = "8x6 <gloss>";
  p.FromQuantity = 1;
  p.ToQuantity = 4;
  // Expected as 2.50, since prices are written with two decimals.
  p.TotalPrice = 2.5;
  const std::string h = tpl::Render(PriceList(3, {p}));
  EXPECT_TRUE(Has(
      h,
      R"(<tr id="price-3-7" class="hover:bg-gray-50"><td class="px-4 py-3"><span class="font-bold text-gray-900">8x6 &lt;gloss&gt;</span></td><td class="px-4 py-3">1</td><td class="px-4 py-3">4</td><td class="px-4 py-3">2.50</td>)"))
      << h;
  EXPECT_TRUE(Has(h, R"(hx-get="/settings/prices/edit/3/7" hx-target="#modal-container" hx-swap="innerHTML")"));
  EXPECT_TRUE(Has(
      h, R"(hx-get="/settings/prices/delete/3/7" hx-target="#modal-container" hx-swap="innerHTML transition:true")"));
  EXPECT_FALSE(Has(h, "No prices added"));
}

// Renders the whole settings page with no pricing tables and no collages, so a test varies the
// settings alone.
std::string PageWith(models::Settings s) { return tpl::Render(SettingsPage(std::move(s), {}, {})); }

TEST(AdminMarkup, CurrencyChoices) {
  models::Settings s;
  s.CurrencySymbol = "$";
  const std::string h = PageWith(s);
  EXPECT_TRUE(
      Has(h, R"(<option value="£">£</option><option value="$" selected>$</option><option value="€">€</option>)"))
      << h;
  // A symbol outside the three choices leaves no option marked as selected, and no extra option is
  // added for it.
  s.CurrencySymbol = "CHF";
  EXPECT_TRUE(
      Has(PageWith(s), R"(<option value="£">£</option><option value="$">$</option><option value="€">€</option>)"));
}

TEST(AdminMarkup, RefreshTimerChoices) {
  models::Settings s;
  // Zero stands for a timer that was not set and selects 60 seconds.
  s.CustomRefreshTimer = 0;
  EXPECT_TRUE(Has(
      PageWith(s),
      R"(<option value="15">15 seconds</option><option value="30">30 seconds</option><option value="45">45 seconds</option><option value="60" selected>60 seconds</option>)"));
  // Only zero falls back to 60. A value that is not offered, such as 20, selects nothing and is
  // not rounded to a near choice.
  s.CustomRefreshTimer = 20;
  const std::string h = PageWith(s);
  EXPECT_TRUE(Has(
      h,
      R"(<option value="15">15 seconds</option><option value="30">30 seconds</option><option value="45">45 seconds</option><option value="60">60 seconds</option>)"));
  s.CustomRefreshTimer = 45;
  EXPECT_TRUE(Has(PageWith(s), R"(<option value="45" selected>45 seconds</option>)"));
}

TEST(AdminMarkup, EmptyImageSettingsGiveEmptyPreviews) {
  const std::string h = PageWith({});
  // The preview elements are present even without an image, each with its id and no content.
  for (const char* id : {"watermark-preview", "branding-preview", "folder-branding-preview"})
    EXPECT_TRUE(Has(h, std::string("<div id=\"") + id + "\" class=\"mt-4\"></div>")) << id;
  EXPECT_TRUE(Has(h, "No pricing tables configured"));
  // The file name is escaped for the address, # as %23 and the space as %20, because a bare #
  // would start a fragment and cut the name short. The alt text keeps the name as it is.
  EXPECT_EQ(
      tpl::Render(ImagePreview("watermark-preview", "a#1 b.png")),
      R"(<div id="watermark-preview" class="mt-4"><div class="inline-block p-2 bg-gray-50 border border-gray-200 rounded-xl"><img src="/custom_static/a%231%20b.png" alt="a#1 b.png" class="h-24 w-auto object-contain"></div></div>)");
}

TEST(AdminMarkup, PricingTableBlocksAndCollages) {
  models::PricingTable a;
  a.ID = 5;
  a.Name = "Wedding";
  models::Collage c;
  c.ID = 2;
  c.Name = "Triple";
  c.Amount = 3;
  c.Price = 12.5;
  const std::string h = tpl::Render(SettingsPage({}, {a}, {c}));
  // The table id is written into the script expression: a first click sets activeTableId to 5 and
  // opens the block, a second sets it to null and closes it.
  EXPECT_TRUE(Has(h, R"(@click="activeTableId = activeTableId === 5 ? null : 5")"));
  EXPECT_TRUE(Has(h, R"(<div x-show="activeTableId === 5" x-collapse x-cloak>)"));
  EXPECT_FALSE(Has(h, "No pricing tables configured"));
  // An empty description writes no description line.
  EXPECT_TRUE(Has(h, R"(<h3 class="text-lg font-bold text-gray-900">Wedding</h3></div>)"));
  // Amount 3 stays a whole number, while the price 12.5 is written as 12.50.
  EXPECT_TRUE(Has(h, R"(<td class="px-4 py-3">3</td><td class="px-4 py-3">12.50</td>)")) << h;
}

TEST(AdminMarkup, UserModalRoles) {
  models::User u;
  u.ID = 4;
  u.Username = "mo";
  // A role the form does not offer; neither option may be marked as selected.
  u.Role = "manager";
  const std::string h = tpl::Render(UserModal(u));
  EXPECT_TRUE(Has(
      h,
      R"(<select name="role" class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm"><option value="admin">Admin</option><option value="user">User</option></select>)"))
      << h;
  EXPECT_TRUE(Has(h, "Edit User: mo"));
  u.Role = "user";
  EXPECT_TRUE(Has(tpl::Render(UserModal(u)),
                  R"(<option value="admin">Admin</option><option value="user" selected>User</option>)"));
  // A default-made user turns the same dialog into the form for a new account, with its own title
  // and button text.
  const std::string fresh = tpl::Render(UserModal({}));
  EXPECT_TRUE(Has(fresh, "Add New User"));
  // A new account starts as a plain user.
  EXPECT_TRUE(Has(fresh, R"(<option value="admin">Admin</option><option value="user" selected>User</option>)"));
  EXPECT_TRUE(Has(fresh, "<span>Create User</span>"));
}

// Covers a known role with its own badge colours and an unknown one, "auditor", which is still
// shown by name in the neutral grey.
TEST(AdminMarkup, UsersPageRows) {
  models::User a, b;
  a.ID = 1;
  a.Name = "Ada";
  a.Username = "ada";
  a.Role = "admin";
  // The offset is 3600 seconds, so this moment is 13:07 in UTC. The page must show 14:07, the time
  // in the value's own zone, day first and without the seconds.
  a.LastLoggedIn = timefmt::Time::FromCivil(2025, 3, 5, 14, 7, 30, 0, 3600, "BST");
  b.ID = 2;
  b.Role = "auditor";
  const std::string h = tpl::Render(UsersPage({a, b}));
  EXPECT_TRUE(Has(
      h,
      R"(<span class="px-2.5 py-0.5 rounded-full border text-xs font-bold bg-blue-100 text-blue-700 border-blue-200">admin</span>)"));
  EXPECT_TRUE(Has(
      h,
      R"(<span class="px-2.5 py-0.5 rounded-full border text-xs font-bold bg-gray-100 text-gray-700 border-gray-200">auditor</span>)"));
  // A user who has logged in but has no logout time gets "N/A" in the second column.
  EXPECT_TRUE(Has(h, R"(<td class="last-in px-4 py-3">05-03-2025 - 14:07</td><td class="last-out px-4 py-3">N/A</td>)"))
      << h;
  // The second user has no login time, which reads "Never" and not "N/A".
  EXPECT_TRUE(Has(h, R"(<td class="last-in px-4 py-3">Never</td>)"));
  // With no users the table body stays empty; unlike the price list it has no placeholder row.
  EXPECT_TRUE(Has(tpl::Render(UsersPage({})), "<tbody class=\"divide-y divide-gray-100\"></tbody>"));
}

}  // namespace
}  // namespace brl::admin
