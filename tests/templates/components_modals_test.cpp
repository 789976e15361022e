/*
 * Renders the dialogs to strings and checks wording, request attributes and escaping. They are
 * built on shared parts: a shell that writes the close script and the backdrop, buttons that send
 * htmx requests, and Script values that hold a definition and a call. An Html buffer remembers
 * which definitions it has written, so a script appears once however many buttons or dialogs in it
 * use the same one. Some dialogs accept any type with the right fields, which the tests show by
 * passing structs of their own.
 */
#include <gtest/gtest.h>

#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"

namespace brl::tpl::components {
namespace {

// The definition comes ahead of the backdrop, whose onclick calls it.
const std::string kCloseDef =
    "<script>function __brl_closeModal(){document.getElementById('modal').remove();}</script>";
// A click on the backdrop closes the dialog. The inner div stops the event from bubbling, or a
// click inside the panel would close it too.
const std::string kBackdrop =
    "<div id=\"modal\" class=\"fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm "
    "animate-in fade-in duration-200\" onclick=\"__brl_closeModal()\"><div onclick=\"event.stopPropagation()\" "
    "class=\"bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200\">"
    "<div class=\"p-12 space-y-6 text-center\">";

// Counts occurrences, overlapping ones included, because the search moves on by a single
// character: "aa" is found twice in "aaa".
size_t count(const std::string& s, const std::string& sub) {
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string::npos; p = s.find(sub, p + 1)) ++n;
  return n;
}

TEST(DeleteConfirmationModal, ExactMarkup) {
  auto got = Render(DeleteConfirmationModal({.Title = "Delete Favourite: 1234",
                                             .Message = "Are you sure you want to delete favourite 1234?",
                                             .PostURL = "/favourites/delete/1234",
                                             .Target = "#favourite-1234",
                                             .Swap = "outerHTML"}));
  // The Cancel button meets the close script already written by the shell.
  Html buttons;
  // Marks the definition as already written in this buffer. Without it the Cancel button would put
  // its own script tag in front, and the expected text would hold the script twice.
  buttons.Once("script:__brl_closeModal");
  // The expected buttons are rendered through the same functions the dialog uses. A change in
  // button styling therefore does not break this test, but a change in order, text or request
  // attributes does.
  buttons << Button({.Base = {.Text = "Cancel",
                              .Variant = "secondary",
                              .Icon = "close",
                              .Class = "w-full",
                              .OnClick = CloseModal()}})
          << HxButton({.Base = {.Text = "Confirm Delete", .Variant = "destructive", .Icon = "trash", .Class = "w-full"},
                       .Method = "POST",
                       .URL = "/favourites/delete/1234",
                       .Target = "#favourite-1234",
                       .Swap = "outerHTML",
                       .Vals = "{}"});
  // The five end tags close, from the inside out, the button row, the bordered block, the padded
  // block, the panel and the backdrop.
  const std::string want =
      kCloseDef + kBackdrop +
      "<div class=\"w-20 h-20 bg-red-50 rounded-full flex items-center justify-center text-red-500 mx-auto border-4 "
      "border-white shadow-lg shadow-red-200/50\"><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" "
      "class=\"h-10 w-10\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"3\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\"><path d=\"m12 9 0 4\"/><path d=\"m12 17h.01\"/><path d=\"m21.73 18-8-14a2 2 0 0 0-3.48 "
      "0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3Z\"/></svg></div><div class=\"space-y-2\"><h2 class=\"text-2xl "
      "font-black text-gray-800 tracking-tight\">Delete Favourite: 1234</h2><p class=\"text-gray-500 font-medium\">Are "
      "you sure you want to delete favourite 1234?</p></div><div class=\"space-y-4 pt-4 border-t border-gray-100\"><div "
      "class=\"flex items-center justify-center gap-3\">" +
      buttons.str() + "</div></div></div></div></div>";
  EXPECT_EQ(got, want);
  EXPECT_EQ(count(got, "<script>"), 1u);
  EXPECT_NE(got.find("hx-post=\"/favourites/delete/1234\" hx-target=\"#favourite-1234\" hx-swap=\"outerHTML\" "
                     "hx-vals=\"{}\">"),
            std::string::npos);
}

TEST(DeleteConfirmationModal, NoTargetNoSwapAlwaysVals) {
  auto got = Render(DeleteConfirmationModal({.Title = "T", .Message = "M", .PostURL = "/x"}));
  // An unset target or swap leaves its attribute out, so htmx applies its own defaults or
  // inherited values. hx-vals is written even when there is nothing to send.
  EXPECT_NE(got.find(" hx-post=\"/x\" hx-vals=\"{}\">"), std::string::npos);
  EXPECT_EQ(got.find("hx-target"), std::string::npos);
  EXPECT_EQ(got.find("hx-swap"), std::string::npos);
}

TEST(EncodeVals, Table) {
  using M = std::map<std::string, std::string>;
  // No map and an empty map give the same text, an empty JSON object.
  EXPECT_EQ(encodeVals(std::nullopt), "{}");
  EXPECT_EQ(encodeVals(M{}), "{}");
  // The keys come out sorted since std::map keeps them so: "index" precedes "number" although it
  // was given second. This makes the markup repeatable.
  EXPECT_EQ(encodeVals(M{{"number", "A-1"}, {"index", "3"}}), R"({"index":"3","number":"A-1"})");
  EXPECT_EQ(encodeVals(M{{"path", "<a&b>"}}), R"({"path":"\u003ca\u0026b\u003e"})");
}

TEST(DeleteImportModal, NamesTheLastElementAndPostsTheFullPath) {
  // The path that is posted and the short name shown to the user.
  struct Case {
    std::string path, shown;
  };
  // Trailing slashes are dropped before the last element is taken, so "a/b/Round 2/" shows "Round
  // 2" and "a//" shows "a". A path of slashes alone shows one slash. A backslash is an ordinary
  // character here and does not split the path.
  const Case cases[] = {{"Session 1/IMG_1.jpg", "IMG_1.jpg"},
                        {"a/b/Round 2/", "Round 2"},
                        {"a//", "a"},
                        {"///", "/"},
                        {"a\\b\\c.jpg", "a\\b\\c.jpg"},
                        {"solo", "solo"}};
  for (const auto& c : cases) {
    auto got = Render(DeleteImportModal(c.path, "Session 1"));
    EXPECT_NE(got.find(">Delete Item?</h2>"), std::string::npos);
    EXPECT_NE(got.find(">Are you sure you want to delete " + str::EscapeHTML(c.shown) +
                       "? This action cannot be undone.</p>"),
              std::string::npos)
        << c.path;
    // The posted path is the unshortened one, trailing slashes included.
    std::string vals = encodeVals(std::map<std::string, std::string>{{"path", c.path}, {"current_path", "Session 1"}});
    // Two layers apply in this order: JSON first, then HTML escaping for the attribute. The
    // browser undoes the outer one before htmx parses the JSON.
    EXPECT_NE(got.find(" hx-post=\"/imports/delete-item\" hx-vals=\"" + str::EscapeHTML(vals) + "\">"),
              std::string::npos)
        << got;
  }
}

TEST(DeleteOrderModal, CartAndOrderWording) {
  // A Completed value of -1 selects the cart wording, which names the customer. The request still
  // identifies the record by its number.
  auto cart = Render(DeleteOrderModal(OrderView{.Name = "Ann", .Number = "Ann-17", .Completed = -1}));
  EXPECT_NE(cart.find(">Delete Cart?</h2>"), std::string::npos);
  EXPECT_NE(cart.find(">Are you sure you want to delete Ann&#39;s cart? This action cannot be undone.</p>"),
            std::string::npos);
  EXPECT_NE(cart.find(" hx-post=\"/orders/delete/Ann-17\" hx-vals=\"{}\">"), std::string::npos);
  // From 0 upwards the wording is that of an order and shows the number instead of the name.
  for (int state : {0, 1, 2, 3}) {
    auto o = Render(DeleteOrderModal(OrderView{.Name = "Ann", .Number = "Ann-17", .Completed = state}));
    EXPECT_NE(o.find(">Delete Order?</h2>"), std::string::npos) << state;
    EXPECT_NE(o.find(">Are you sure you want to delete order Ann-17? This action cannot be undone.</p>"),
              std::string::npos);
  }
  // A number that holds URL syntax stays one path segment.
  auto odd = Render(DeleteOrderModal(OrderView{.Name = "A", .Number = "A B#1/2?x"}));
  // The blank, #, / and ? become %20, %23, %2F and %3F. Left raw, the slash would add a segment,
  // and ? or # would cut the path short.
  EXPECT_NE(odd.find(" hx-post=\"/orders/delete/A%20B%231%2F2%3Fx\""), std::string::npos) << odd;
}

// Stands in for an order type whose Items is a container, where OrderView below is given a plain
// count. The dialogs that take it must cope with both.
struct FakeOrder {
  std::string Name, Number, OrderPrice;
  std::vector<int> Items;
  int Completed = 0;
};

TEST(CombineOrderModal, EmptyListShowsNoticeAndClose) {
  // The element type of the empty list is spelled out because a bare {} gives the template nothing
  // to deduce it from.
  auto got = Render(CombineOrderModal(FakeOrder{"Ann", "Ann-1", "12.50", {1, 2, 3}}, std::vector<FakeOrder>{}));
  EXPECT_TRUE(got.starts_with(kCloseDef + "<div id=\"modal\""));
  // This dialog is wider than the shared shell, which uses max-w-md.
  EXPECT_NE(got.find("max-w-lg overflow-hidden"), std::string::npos);
  EXPECT_NE(got.find("<div class=\"p-8 space-y-6\">"), std::string::npos);
  EXPECT_NE(got.find("Combine Orders</h2>"), std::string::npos);
  EXPECT_NE(got.find(">Merge another active order into this one.</p>"), std::string::npos);
  EXPECT_NE(got.find("Target Order (Retained)"), std::string::npos);
  EXPECT_NE(got.find(">#Ann-1</span>"), std::string::npos);
  // The count is the size of the vector; the values in it play no part.
  EXPECT_NE(got.find(">3 items</div>"), std::string::npos);
  EXPECT_NE(got.find("rounded-md\">£12.50</span>"), std::string::npos);
  EXPECT_NE(got.find("No Other Active Orders"), std::string::npos);
  EXPECT_NE(got.find("There are no other active orders available to combine with this order."), std::string::npos);
  EXPECT_NE(got.find("<span>Close</span>"), std::string::npos);
  // With nothing to merge there is no form at all, so no request can be sent from this state.
  EXPECT_EQ(got.find("<form"), std::string::npos);
  EXPECT_NE(got.find(Render(GetIcon("combine"))), std::string::npos);
}

TEST(CombineOrderModal, FormWithOptions) {
  // The fields are name, number, price, item count and completion state. The first name holds
  // characters that need escaping.
  std::vector<OrderView> others = {{"Bob <&>", "Bob-2", "3.00", 1, 0}, {"Cy", "Cy-3", "9.99", 12, 0}};
  auto got = Render(CombineOrderModal(OrderView{"Ann", "Ann-1", "12.50", 2, 0}, others));
  EXPECT_NE(got.find("<form hx-post=\"/orders/combine/Ann-1\" class=\"space-y-6\">"), std::string::npos);
  EXPECT_NE(got.find("Select Order to Merge:"), std::string::npos);
  // The first option has an empty value and is disabled. Together with required on the select,
  // this makes the browser hold back the form until a real order is picked. The count has no
  // singular form, hence "1 items".
  EXPECT_NE(got.find("<select name=\"secondary_number\" required class=\"w-full appearance-none bg-white border-2 "
                     "border-gray-200 hover:border-gray-300 focus:border-blue-500 focus:ring-0 rounded-xl px-4 py-3 "
                     "text-sm font-medium text-gray-800 transition-colors pr-10 cursor-pointer\"><option value=\"\" "
                     "disabled selected>Select an active order to combine...</option><option value=\"Bob-2\">Bob "
                     "&lt;&amp;&gt; (#Bob-2) — 1 items — £3.00</option><option value=\"Cy-3\">Cy (#Cy-3) — 12 items — "
                     "£9.99</option></select>"),
            std::string::npos)
      << got;
  EXPECT_NE(
      got.find("All photos and packages from the selected order will be merged into <strong>Ann (#Ann-1)</strong>. "
               "The total price will be recalculated, on-disk folders will be combined, and the merged order will "
               "be removed."),
      std::string::npos);
  EXPECT_NE(got.find("<span>Cancel</span>"), std::string::npos);
  // The expected classes come from the button code, so this pins the variant and not its styling.
  EXPECT_NE(got.find("<button type=\"submit\" class=\"" + getButtonClasses({.Variant = "primary"}) + "\""),
            std::string::npos);
  // Catches the raw name anywhere in the dialog, not just in the option checked above.
  EXPECT_EQ(got.find("<&>"), std::string::npos);
  // One price for the order that is kept and one for each of the two options.
  EXPECT_EQ(count(got, "£"), 3u);
}

TEST(PaymentMethodModal, Markup) {
  auto got = Render(PaymentMethodModal(FakeOrder{"Ann", "Ann-1", "1.00", {}, 0}));
  // The shared backdrop string does not fit here: the layer is z-50 instead of z-[999], and the
  // panel itself centres its text.
  EXPECT_TRUE(
      got.starts_with(kCloseDef +
                      "<div id=\"modal\" class=\"fixed inset-0 z-50 flex items-center justify-center p-4 "
                      "bg-black/50 backdrop-blur-sm animate-in fade-in duration-200\" "
                      "onclick=\"__brl_closeModal()\"><div onclick=\"event.stopPropagation()\" class=\"bg-white "
                      "rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200 "
                      "text-center\">"));
  EXPECT_NE(got.find(">How Was This Paid?</h2>"), std::string::npos);
  EXPECT_NE(got.find(">Select a payment method to mark order Ann-1 as paid.</p>"), std::string::npos);
  // The dialog is removed after a successful request only, so it stays open for another try when
  // one fails. The reply replaces the order page, which hx-select picks out of the response. The
  // method starts out empty, and the radio buttons set it.
  EXPECT_NE(got.find("<form hx-post=\"/orders/pay/Ann-1?paid=1\" hx-target=\"#process-order-page\" "
                     "hx-select=\"#process-order-page\" hx-swap=\"outerHTML\" "
                     "hx-on::after-request=\"if(event.detail.successful) "
                     "document.getElementById(&#39;modal&#39;).remove()\" class=\"space-y-6 pt-4 border-t "
                     "border-gray-100\" x-data=\"{ method: &#39;&#39; }\">"),
            std::string::npos)
      << got;
  EXPECT_NE(
      got.find(
          "<input type=\"radio\" name=\"method\" value=\"cash\" x-model=\"method\" class=\"sr-only\"> Cash</label>"),
      std::string::npos);
  EXPECT_NE(
      got.find(
          "<input type=\"radio\" name=\"method\" value=\"card\" x-model=\"method\" class=\"sr-only\"> Card</label>"),
      std::string::npos);
  // The button is disabled while method is still '', so a payment cannot be confirmed through it
  // before a choice is made.
  EXPECT_NE(got.find(Render(Button({.Base = {.Text = "Confirm", .DisabledExpr = "method === ''"}, .Type = "submit"}))),
            std::string::npos);
  // The loading flag is cleared in finally, so it is reset even if removing the dialog throws, for
  // instance when the element is already gone.
  EXPECT_NE(
      got.find("@click=\"(async () =&gt; { loading = true; try { document.getElementById(&#39;modal&#39;).remove() } "
               "finally { loading = false } })()\""),
      std::string::npos);
}

TEST(UpdateSuccessModal, WithAndWithoutEntries) {
  auto none = Render(UpdateSuccessModal("2.1.1", std::vector<ChangelogView>{}));
  EXPECT_TRUE(none.starts_with(kCloseDef + kBackdrop));
  EXPECT_NE(none.find(Render(GetIcon("success"))), std::string::npos);
  EXPECT_NE(none.find(">Update Successful</h2>"), std::string::npos);
  EXPECT_NE(none.find(">Brindlow has been updated to version 2.1.1.</p>"), std::string::npos);
  // The capital letter matters: the sentence above says "version 2.1.1" in lower case and must not
  // count as an entry heading.
  EXPECT_EQ(none.find("Version "), std::string::npos);
  EXPECT_NE(none.find("<span>Got it</span>"), std::string::npos);
  EXPECT_EQ(count(none, "<script>"), 1u);

  // A local type with the fields of a changelog entry, to show that ChangelogView is not required.
  struct Entry {
    std::string Version, Date;
    std::vector<std::string> Changes;
  };
  auto some = Render(
      UpdateSuccessModal("2.1.1", std::vector<Entry>{{"2.1.1", "x", {"Fix <one>", "Two"}}, {"2.1.0", "y", {"Three"}}}));
  // The list scrolls within a fixed maximum height, so a long changelog does not push the button
  // off the screen.
  EXPECT_NE(some.find("<div class=\"space-y-4 pt-4 border-t border-gray-100 text-left max-h-64 overflow-y-auto\">"),
            std::string::npos);
  // Entries keep the order in which they were passed; the dialog does not sort them.
  size_t a = some.find(">Version 2.1.1</h3>"), b = some.find(">Version 2.1.0</h3>");
  // Both positions must be real before they are compared. A missing second heading would give
  // npos, the largest value, and the order check would pass.
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_NE(some.find("&#8226;</span><span>Fix &lt;one&gt;</span>"), std::string::npos);
  EXPECT_EQ(some.find(">x<"), std::string::npos);  // the date is not shown
}

TEST(ModalTitle, KeepsTrailingBlank) {
  // The class argument is appended after a blank, so an empty one leaves that blank in the
  // attribute. Exact comparisons elsewhere have to allow for it.
  EXPECT_EQ(Render(ModalTitle("Edit Event", "")), "<h4 class=\"text-xl font-bold text-gray-800 \">Edit Event</h4>");
  EXPECT_EQ(Render(ModalTitle("A & B", "mb-2")), "<h4 class=\"text-xl font-bold text-gray-800 mb-2\">A &amp; B</h4>");
}

TEST(Scripts, CloseAndConfirmation) {
  Script c = CloseModal();
  EXPECT_EQ(c.Call, "__brl_closeModal()");
  // The title ends in a script end tag and the message in a single quote, to see how each is
  // written into the call.
  Script s = ShowConfirmationModal(
      {.Id = "i", .Title = "T </script>", .Message = "M'", .ActionUrl = "/cart/cancel", .OrderNumber = "7"});
  EXPECT_EQ(s.Call,
            "__brl_showConfirmationModal({\"Id\":\"i\",\"Title\":\"T \\u003c/script\\u003e\",\"Message\":\"M'\","
            "\"ActionUrl\":\"/cart/cancel\",\"OrderNumber\":\"7\"})");
  // Data lives only in the call; the definition is the same for every call.
  Script s2 = ShowConfirmationModal({.Title = "other"});
  // Equal names are what lets a buffer recognise a definition it has already written.
  EXPECT_EQ(s.Name, s2.Name);
  EXPECT_EQ(s.Definition.view(), s2.Definition.view());
  // The definition just passes the fields on to showConfirmModal, which the page must supply. Id
  // is part of the data but is not handed over.
  EXPECT_EQ(std::string(s.Definition.view()),
            "function __brl_showConfirmationModal(p){showConfirmModal(p.Title,p.Message,p.ActionUrl,p.OrderNumber);}");
  // If two different scripts shared a name, the second would be taken for the first and its
  // definition left out.
  EXPECT_NE(s.Name, c.Name);
  Html h;
  // Both buttons go into one buffer, where the second finds the definition present and adds just
  // its own call.
  h << Button({.Base = {.Text = "x", .OnClick = s}}) << Button({.Base = {.Text = "y", .OnClick = s2}});
  EXPECT_EQ(count(h.str(), "<script>"), 1u);
  // In an attribute the call gets HTML escaping on top of the JSON, so its double quotes read
  // &#34;.
  EXPECT_NE(h.str().find("onclick=\"__brl_showConfirmationModal({&#34;Id&#34;:&#34;i&#34;"), std::string::npos);
}

TEST(Modals, TwoDialogsInOneResponseWriteTheCloseScriptOnce) {
  Html h;
  // The record of written scripts belongs to the buffer and not to a dialog, so it carries over
  // from the first to the second. Rendered into separate buffers, each would bring its own copy.
  h << DeleteOrderModal(OrderView{.Number = "1"}) << UpdateSuccessModal("1", std::vector<ChangelogView>{});
  EXPECT_EQ(count(h.str(), "<script>"), 1u);
}

}  // namespace
}  // namespace brl::tpl::components
