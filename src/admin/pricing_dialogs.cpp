/*
 * Builds the markup of the settings page's tier table, dialogs and image preview. Each public
 * function returns a Component, a callable that owns copies of its data and writes into an Html
 * stream when it is rendered. The dialogs share frames: a frame helper writes the outer tags and
 * calls the passed writers in the middle, so both sides must agree on which tags are open. Forms
 * post through htmx, and their targets are element ids, so the ids written by one component must
 * match the selectors written by another. Markup literals carry the _h suffix, while stored names
 * are streamed as plain strings.
 */
#include "admin/pricing_dialogs.h"

#include <fmt/format.h>

#include "common/uri_escape.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/components/script.h"
#include "templates/components/text_box.h"
#include "templates/page_helpers.h"
#include "templates/page_names.h"

namespace brl::admin {

using namespace tpl::page_names;

namespace {

// Fixed at two decimals, so 12.5 reads "12.50". The same text fills the collage form's number
// field, where it fits the step of 0.01.
std::string Money(double v) { return fmt::format("{:.2f}", v); }

// The three parts are the function's name, its definition and the call. An onclick holds just the
// call, so whoever uses it must also hand the script to WriteScriptOnce, or the click finds no
// function.
c::Script ReloadPage() {
  return c::Script{"__brl_reloadPage", "function __brl_reloadPage(){window.location.reload();}"_h,
                   "__brl_reloadPage()"};
}

// Removes the element with the given fixed id.
std::string RemoveById(std::string_view id) { return fmt::format("document.getElementById('{}').remove()", id); }
// After a successful answer only: htmx swaps no error answer, so the dialog stays.
std::string RemoveAfterSuccess(std::string_view id) {
  // Meant for an hx-on::after-request attribute, where htmx supplies the event and sets
  // detail.successful. The id is put between single quotes as it stands, so pass fixed ids without
  // quotes.
  return fmt::format("if(event.detail.successful) document.getElementById('{}').remove()", id);
}

// The id must be that of the overlay, since the click removes the element by id together with
// everything inside it. The button tag stays open until the onclick has been added.
void CloseCross(Html& h, std::string_view id) {
  h << R"~(<button type="button" class="p-2 rounded-lg text-gray-400 hover:text-gray-600 hover:bg-gray-100 transition-colors" aria-label="Close")~"_h
    << attr("onclick", RemoveById(id)) << ">"_h << c::GetIcon("close") << "</button>"_h;
}

// Overlay with a card and a head line holding the heading and the cross.
// closeOnOutside: a click on the overlay itself removes it.
template <class Body>
void FormShell(Html& h, std::string_view id, bool closeOnOutside, std::string_view heading, std::string alpine,
               Body&& body) {
  // The overlay's start tag stays open across the next statements, so that x-data and the optional
  // onclick can join it. The state has to sit on this outer element: the rows and buttons written
  // by the body look up `tiers` from an enclosing x-data. Dialogs without client state pass an
  // empty text.
  h << "<div"_h << attr("id", std::string(id))
    << R"~( class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200")~"_h
    << tpl::opt("x-data", std::move(alpine));
  // Clicks inside the card bubble up to the overlay too, but then event.target is the inner
  // element and the test fails. For "price-modal" the handler reads: if (event.target === this)
  // document.getElementById('price-modal').remove()
  if (closeOnOutside) h << attr("onclick", fmt::format("if (event.target === this) {}", RemoveById(id)));
  h << R"~(><div class="bg-white rounded-2xl shadow-2xl w-full max-w-lg overflow-hidden animate-in zoom-in-95 duration-200">)~"_h
    << R"~(<div class="flex items-center justify-between px-6 py-4 border-b border-gray-100"><h2 class="text-xl font-bold text-gray-900 tracking-tight">)~"_h
    << heading << "</h2>"_h;
  // Written while the head line is still open, so the cross shares the row with the heading; the
  // next statement closes that row.
  CloseCross(h, id);
  h << R"~(</div><div class="p-6">)~"_h;
  // Runs at once, so a body may capture the caller's locals by reference. It has to close every
  // tag it opens.
  body();
  // Closes the padded block, the card and the overlay, in that order.
  h << "</div></div></div>"_h;
}

// Writes just the label element. The surrounding div that groups it with its field is opened and
// closed by the caller.
void Label(Html& h, std::string_view text) {
  h << R"~(<label class="block text-sm font-bold text-gray-700 mb-1">)~"_h << text << "</label>"_h;
}

// Carries no URL of its own: as a submit button it triggers the form's hx-post, so it must be
// written before the closing form tag.
Component DialogSaveButton(std::string text) {
  return c::Button(
      {.Base = {.Text = std::move(text), .Variant = "primary", .Icon = "save", .FullWidth = true}, .Type = "submit"});
}

// The currency sign in front of a price field; none for an empty symbol.
void PriceSign(Html& h, const std::string& currency, std::string_view cls) {
  // The sign stands beside the input and not in its value, so the posted price stays a plain
  // number that PriceOrZero can read.
  if (!currency.empty()) h << "<span"_h << attr("class", std::string(cls)) << ">"_h << currency << "</span>"_h;
}

// The tier rows bound to the Alpine state `tiers`; the remove button never
// removes the only row.
void TierRows(Html& h, const std::string& currency) {
  // The server writes a single template row, and Alpine repeats it in the browser for each entry
  // of `tiers`. The inputs of all rows share the names from_quantity, to_quantity and total_price,
  // so three rows post each name three times in row order. HandleCreatePrice relies on this when
  // it joins the lists by index; renaming a field here means changing it there.
  h << R"~(<div class="grid grid-cols-[1fr_1fr_1fr_auto] gap-2 text-xs font-bold text-gray-500 uppercase tracking-wider"><span>From</span><span>To</span><span>Price</span><span></span></div>)~"_h
    << R"~(<template x-for="(tier, index) in tiers" :key="index"><div class="tier-row grid grid-cols-[1fr_1fr_1fr_auto] gap-2 items-center">)~"_h
    << R"~(<input type="number" name="from_quantity" x-model="tier.from" required class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm">)~"_h
    << R"~(<input type="number" name="to_quantity" x-model="tier.to" required class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm">)~"_h
    << R"~(<div class="flex items-center gap-1">)~"_h;
  // Sign and input share one flex cell, so the grid keeps its four columns whether or not there is
  // a currency symbol.
  PriceSign(h, currency, "text-gray-500 text-sm");
  // The remove button is of type "button" so that a click does not submit the form. It edits the
  // state by splicing out the entry at index, and Alpine redraws the rows from what is left.
  h << R"~(<input type="number" step="0.01" name="total_price" x-model="tier.price" required class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm"></div>)~"_h
    << R"~(<button type="button" class="remove-tier p-2 rounded-lg text-red-500 hover:bg-red-50" aria-label="Remove tier" @click="if (tiers.length > 1) tiers.splice(index, 1)">)~"_h
    << c::GetIcon("trash") << "</button></div></template>"_h;
}

// Doubled braces are fmt's way of writing one brace. A tier from 1 to 10 at 2.5 gives { tiers: [{
// from: 1, to: 10, price: 2.50 }] }. Just numbers go into this script text, so nothing needs
// quoting; the name travels in an ordinary input instead.
std::string TierState(const models::Price& t) {
  return fmt::format("{{ tiers: [{{ from: {}, to: {}, price: {:.2f} }}] }}", t.FromQuantity, t.ToQuantity,
                     t.TotalPrice);
}

// The fields that are posted once per form, whatever the number of tier rows. HandleCreatePrice
// takes the table from the hidden field, while HandleEditPrice takes it from the path. The caller
// opens and closes the div around them.
void TierNameFields(Html& h, const models::Price& t) {
  h << R"~(<input type="hidden" name="pricing_table_id")~"_h << attr("value", std::to_string(t.PricingTableID))
    << ">"_h;
  Label(h, "Product Name");
  h << R"~(<input type="text" name="name" required placeholder="e.g. 8x6" class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm")~"_h
    << attr("value", t.Name) << ">"_h;
}

// The round badge and the texts of the confirmation dialogs.
void SuccessBadge(Html& h) {
  h << R"~(<div class="w-16 h-16 bg-green-50 rounded-full flex items-center justify-center text-green-500 mx-auto border-4 border-white shadow-lg shadow-green-200/50">)~"_h
    << c::GetIcon("success") << "</div>"_h;
}

// The frame of the four settings confirmations: the overlay and the "Got it"
// button close the dialog.
template <class Text>
Component SuccessModal(std::string title, Text text, Component note = nullptr) {
  // Everything is moved into the closure because rendering happens after this function has
  // returned. The closure is not mutable, so rendering leaves the captured values intact.
  return [title = std::move(title), text = std::move(text), note = std::move(note)](Html& h) {
    c::Script close = c::CloseModal();
    // Hands over the function's definition before the markup that calls it; the overlay and the
    // button below refer to it by its call alone.
    c::WriteScriptOnce(h, close);
    // The overlay closes on any click that reaches it. The card stops propagation, so a click on
    // the text does not close the dialog, and the button inside needs its own OnClick.
    h << R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200")~"_h
      << attr("onclick", close.Call)
      << R"~(><div onclick="event.stopPropagation()" class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200"><div class="p-10 space-y-5 text-center">)~"_h;
    SuccessBadge(h);
    h << R"~(<h2 class="text-2xl font-black text-gray-800 tracking-tight">)~"_h << title
      << R"~(</h2><p class="text-gray-500 font-medium">)~"_h;
    // Writes inside an open paragraph, so it should produce inline content such as text and <b>.
    text(h);
    // The note comes after the paragraph has ended, since a block element such as a div inside a
    // <p> would make the browser close the paragraph early.
    h << "</p>"_h << note << R"~(<div class="pt-4 border-t border-gray-100">)~"_h
      << c::Button(
             {.Base = {.Text = "Got it", .Variant = "primary", .Icon = "check", .FullWidth = true, .OnClick = close},
              .Type = "button"})
      << "</div></div></div></div>"_h;
  };
}

// The frame of the three delete confirmations; form writes the <form> tag.
template <class Text, class Form>
Component DeleteModal(std::string heading, Text text, Form form) {
  // Text fills the paragraph, and form opens the <form> element that this frame closes. The split
  // lets each caller choose the hx attributes while the two buttons stay common.
  return [heading = std::move(heading), text = std::move(text), form = std::move(form)](Html& h) {
    c::Script close = c::CloseModal();
    c::WriteScriptOnce(h, close);
    h << R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200")~"_h
      << attr("onclick", close.Call)
      << R"~(><div onclick="event.stopPropagation()" class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200"><div class="p-10 space-y-5 text-center">)~"_h
      << R"~(<div class="w-16 h-16 bg-red-50 rounded-full flex items-center justify-center text-red-500 mx-auto border-4 border-white shadow-lg shadow-red-200/50">)~"_h
      << c::GetIcon("close") << "</div>"_h
      << R"~(<h2 class="text-2xl font-black text-gray-800 tracking-tight">)~"_h << heading
      << R"~(</h2><p class="text-gray-500 font-medium">)~"_h;
    text(h);
    h << "</p>"_h;
    // Must write one complete start tag, including its ">", and no closing tag.
    form(h);
    // The buttons come after the form's start tag so that "Confirm Delete" submits it. "Cancel" is
    // of type "button" and therefore just runs the close script. The last line closes the button
    // row, the form, the padded block, the card and the overlay.
    h << R"~(<div class="flex items-center justify-center gap-3 pt-4 border-t border-gray-100">)~"_h
      << c::Button({.Base = {.Text = "Cancel", .Variant = "secondary", .FullWidth = true, .OnClick = close},
                    .Type = "button"})
      << c::Button({.Base = {.Text = "Confirm Delete", .Variant = "destructive", .Icon = "trash", .FullWidth = true},
                    .Type = "submit"})
      << "</div></form></div></div></div>"_h;
  };
}

}  // namespace

// Both icons issue a GET that fetches a dialog; nothing is changed until the form in that dialog
// is posted. The caller picks where the edit dialog goes, whereas the delete dialog has a fixed
// place.
Component RowActions(std::string editURL, std::string editTarget, std::string editSwap, std::string deleteURL) {
  return [editURL = std::move(editURL), editTarget = std::move(editTarget), editSwap = std::move(editSwap),
          deleteURL = std::move(deleteURL)](Html& h) {
    h << c::HxButton({.Base = {.Variant = "icon", .Icon = "edit", .Class = "text-blue-600"},
                      .Method = "GET",
                      .URL = editURL,
                      .Target = editTarget,
                      .Swap = editSwap})
      << c::HxButton({.Base = {.Variant = "icon", .Icon = "trash", .Class = "text-red-600"},
                      .Method = "GET",
                      .URL = deleteURL,
                      .Target = "#modal-container",
                      .Swap = "innerHTML transition:true"});
  };
}

// The root element's id is the contract with the tier dialogs. Their forms swap
// "#prices-container-<id>" by outerHTML, which replaces this element itself, so the answer must
// again carry the same id or the next swap finds no target. For table 7 the id is
// "prices-container-7".
Component PriceList(int64_t tableID, std::vector<models::Price> tiers) {
  return [tableID, tiers = std::move(tiers)](Html& h) {
    h << "<div"_h << attr("id", fmt::format("prices-container-{}", tableID)) << R"~( class="space-y-4">)~"_h
      << R"~(<div class="overflow-x-auto border border-gray-200 rounded-xl"><table class="w-full text-sm text-left">)~"_h
      << R"~(<thead class="bg-gray-50 text-xs font-bold text-gray-500 uppercase tracking-wider"><tr><th class="px-4 py-3">Product</th><th class="px-4 py-3">Qty From</th><th class="px-4 py-3">Qty To</th><th class="px-4 py-3">Price</th><th class="px-4 py-3 text-right">Actions</th></tr></thead>)~"_h
      << R"~(<tbody class="divide-y divide-gray-100">)~"_h;
    // The cell spans the five columns of the head; adding a column means changing this number as
    // well.
    if (tiers.empty())
      h << R"~(<tr><td colspan="5" class="px-4 py-6 text-center text-gray-400 italic">No prices added to this table yet.</td></tr>)~"_h;
    for (const auto& t : tiers) {
      // Tier IDs are counted within one table, so a tier is named by both numbers. Tier 3 of table
      // 7 has the path part "7/3" and the row id "price-7-3".
      const std::string ids = fmt::format("{}/{}", tableID, t.ID);
      h << "<tr"_h << attr("id", fmt::format("price-{}-{}", tableID, t.ID)) << R"~( class="hover:bg-gray-50">)~"_h
        << R"~(<td class="px-4 py-3"><span class="font-bold text-gray-900">)~"_h << t.Name << "</span></td>"_h
        << R"~(<td class="px-4 py-3">)~"_h << fmt::format("{}", t.FromQuantity) << "</td>"_h
        << R"~(<td class="px-4 py-3">)~"_h << fmt::format("{}", t.ToQuantity) << "</td>"_h
        << R"~(<td class="px-4 py-3">)~"_h << Money(t.TotalPrice) << "</td>"_h
        << R"~(<td class="px-4 py-3"><div class="flex items-center justify-end gap-1">)~"_h
        << RowActions("/settings/prices/edit/" + ids, "#modal-container", "innerHTML", "/settings/prices/delete/" + ids)
        << "</div></td></tr>"_h;
    }
    // The table travels in the query string here, and CreatePriceModal reads it back from there
    // under the name table_id.
    h << "</tbody></table></div><div>"_h
      << c::HxButton({.Base = {.Text = "Add New Pricing Tier", .Variant = "outline", .Icon = "plus"},
                      .Method = "GET",
                      .URL = fmt::format("/settings/prices/create?table_id={}", tableID),
                      .Target = "#modal-container",
                      .Swap = "innerHTML"})
      << "</div></div>"_h;
  };
}

// One form serves both uses. A default-constructed table, as CreatePricingTableModal passes it,
// opens the create variant.
Component PricingTableFormModal(models::PricingTable t) {
  return [t = std::move(t)](Html& h) {
    // ID 0 stands for a row not stored yet. It decides the heading and the address: ID 5 posts to
    // /settings/pricing-tables/edit/5, ID 0 to /settings/pricing-tables/create.
    const bool edit = t.ID != 0;
    FormShell(h, "pricing-table-modal", true, edit ? "Edit Pricing Table" : "Create Pricing Table", "", [&] {
      // The swap is "none" because the handlers answer success with a redirect to the settings
      // page and not with a fragment to insert.
      h << "<form"_h
        << attr("hx-post", edit ? fmt::format("/settings/pricing-tables/edit/{}", t.ID)
                                : std::string("/settings/pricing-tables/create"))
        << R"~( hx-target="body" hx-swap="none" hx-indicator="#spinner" class="space-y-4"><div>)~"_h;
      Label(h, "Table Name");
      h << R"~(<input type="text" name="name" required placeholder="e.g. Wedding Pricing" class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm")~"_h
        << attr("value", t.Name) << "></div><div>"_h;
      Label(h, "Description");
      // A textarea takes its initial text as content between the tags, not from a value attribute
      // like the input above.
      h << R"~(<textarea name="description" rows="3" placeholder="Describe when to use this pricing..." class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm">)~"_h
        << t.Description << "</textarea></div>"_h << DialogSaveButton("Save Table") << "</form>"_h;
    });
  };
}

// The given tier seeds the first row through TierState, and further rows are added in the browser.
// All of them are posted in a single request under one product name.
Component PriceFormModal(models::Price t, std::string currency) {
  return [t = std::move(t), currency = std::move(currency)](Html& h) {
    FormShell(h, "price-modal", true, "Bulk Add Price Tiers", TierState(t), [&] {
      // The answer is a new PriceList that replaces the table's block outside this dialog. The
      // swap therefore does not touch the dialog, which has to remove itself afterwards.
      h << R"~(<form hx-post="/settings/prices/create")~"_h
        << attr("hx-target", fmt::format("#prices-container-{}", t.PricingTableID)) << R"~( hx-swap="outerHTML")~"_h
        << attr("hx-on::after-request", RemoveAfterSuccess("price-modal")) << R"~( class="space-y-4"><div>)~"_h;
      TierNameFields(h, t);
      h << R"~(</div><div class="space-y-2">)~"_h;
      TierRows(h, currency);
      // The new row starts one above the last row's upper end: after a row ending at 10 with price
      // 2.5 comes from 11, to 11, price 2.5. An empty or unreadable upper end counts as 0, so the
      // next row starts at 1. Reading the last entry needs at least one row, which the remove
      // button's guard ensures.
      h << R"~(</div><button type="button" class="add-tier inline-flex items-center gap-2 text-sm font-bold text-blue-600 hover:text-blue-700" @click="const last = tiers[tiers.length - 1]; const next = (parseInt(last.to) || 0) + 1; tiers.push({ from: next, to: next, price: last.price })">)~"_h
        << c::GetIcon("plus") << "<span>Add Tier</span></button>"_h << DialogSaveButton("Save Tiers") << "</form>"_h;
    });
  };
}

// Uses the same rows as the bulk form but offers no button to add one, and the only row cannot be
// removed. So each field name is posted once, and HandleEditPrice can read single values.
Component EditPriceModal(models::Price t, std::string currency) {
  return [t = std::move(t), currency = std::move(currency)](Html& h) {
    FormShell(h, "edit-price-modal", true, "Edit Price Tier", TierState(t), [&] {
      // Table and tier are both part of the path, which is where HandleEditPrice reads them.
      h << "<form"_h << attr("hx-post", fmt::format("/settings/prices/edit/{}/{}", t.PricingTableID, t.ID))
        << attr("hx-target", fmt::format("#prices-container-{}", t.PricingTableID)) << R"~( hx-swap="outerHTML")~"_h
        << attr("hx-on::after-request", RemoveAfterSuccess("edit-price-modal")) << R"~( class="space-y-4"><div>)~"_h;
      TierNameFields(h, t);
      h << R"~(</div><div class="space-y-2">)~"_h;
      TierRows(h, currency);
      h << "</div>"_h << DialogSaveButton("Save Price") << "</form>"_h;
    });
  };
}

Component CollageFormModal(models::Collage col, std::string currency) {
  return [col = std::move(col), currency = std::move(currency)](Html& h) {
    // Again ID 0 selects the create address and heading, any other ID the edit ones.
    const bool edit = col.ID != 0;
    // The false keeps a click beside the card from discarding what was typed; the cross is the way
    // to close it. The id "modal" is also the target of the form below.
    FormShell(h, "modal", false, edit ? "Edit Collage" : "Add New Collage", "", [&] {
      // The form replaces the whole dialog with the answer. After a create that is
      // CollageSuccessModal, whose root has the id "modal" too, so it takes the form's place.
      h << "<form"_h
        << attr("hx-post",
                edit ? fmt::format("/settings/collages/edit/{}", col.ID) : std::string("/settings/collages/create"))
        << R"~( hx-target="#modal" hx-swap="outerHTML" class="space-y-4"><div>)~"_h;
      Label(h, "Product Name");
      h << c::TextBox({.Base = {.Placeholder = "Product Name", .Variant = "grey"},
                       .Name = "name",
                       .Value = col.Name,
                       .Required = true})
        << "</div><div>"_h;
      Label(h, "Amount of Images");
      h << c::TextBox({.Base = {.Placeholder = "Amount of Images", .Variant = "grey"},
                       .Name = "amount",
                       .Value = fmt::format("{}", col.Amount),
                       .Required = true})
        << "</div><div>"_h;
      Label(h, "Total Price");
      // Opens a row of its own for sign and field, which is why two divs are closed after the
      // price box.
      h << R"~(<div class="flex items-center gap-2">)~"_h;
      PriceSign(h, currency, "text-gray-500 font-bold");
      h << c::TextBox({.Base = {.Variant = "grey", .Class = "flex-1"},
                       .Name = "price",
                       .Value = Money(col.Price),
                       .Type = "number",
                       .Required = true,
                       .Step = "0.01"})
        << "</div></div>"_h << DialogSaveButton("Save Changes") << "</form>"_h;
    });
  };
}

// Has its own frame instead of SuccessModal because closing must reload the page: the answer
// replaces just the dialog, so the list behind it does not show the new product yet.
Component CollageSuccessModal(std::string name) {
  return [name = std::move(name)](Html& h) {
    // Both ways out, the overlay and the button, use this one script in the place where
    // SuccessModal uses the close script.
    c::Script reload = ReloadPage();
    c::WriteScriptOnce(h, reload);
    h << R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200")~"_h
      << attr("onclick", reload.Call)
      << R"~(><div onclick="event.stopPropagation()" class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200"><div class="p-10 space-y-5 text-center">)~"_h;
    SuccessBadge(h);
    h << R"~(<h2 class="text-2xl font-black text-gray-800 tracking-tight">Collage Added</h2><p class="text-gray-500 font-medium">Collage <b>)~"_h
      << name << "</b> has been successfully added.</p>"_h
      << R"~(<div class="pt-4 border-t border-gray-100">)~"_h
      << c::Button(
             {.Base = {.Text = "Got it", .Variant = "primary", .Icon = "check", .FullWidth = true, .OnClick = reload},
              .Type = "button"})
      << "</div></div></div></div>"_h;
  };
}

// Copies just the name and the ID out of the table, so the closures do not hold its whole price
// list.
Component DeletePricingTableModal(models::PricingTable t) {
  return DeleteModal(
      "Delete Pricing Table?",
      [name = t.Name](Html& h) {
        h << "Are you sure you want to delete <b>"_h << name
          << "</b>? This action cannot be undone and will delete all associated prices."_h;
      },
      [id = t.ID](Html& h) {
        // Targets the table's block, but HandleDeletePricingTable answers a successful delete with
        // a redirect to the settings page and not with a PriceList.
        h << "<form"_h << attr("hx-post", fmt::format("/settings/pricing-tables/delete/{}", id))
          << attr("hx-target", fmt::format("#prices-container-{}", id)) << R"~( hx-swap="outerHTML">)~"_h;
      });
}

// Works from the two IDs alone; ConfirmDeletePrice has already looked the tier up.
Component DeletePriceModal(int64_t tableID, int64_t tierID) {
  return DeleteModal(
      "Delete Price?",
      [=](Html& h) { h << fmt::format("Are you sure you want to delete this price? {} {}", tableID, tierID); },
      [=](Html& h) {
        // The answer swaps the price block outside the dialog, so the dialog removes itself by
        // "modal", the id that DeleteModal gives its overlay. The ">" comes last, after all
        // attributes.
        h << "<form"_h << attr("hx-post", fmt::format("/settings/prices/delete/{}/{}", tableID, tierID))
          << attr("hx-target", fmt::format("#prices-container-{}", tableID))
          << R"~( hx-swap="outerHTML transition:true")~"_h << attr("hx-on::after-request", RemoveAfterSuccess("modal"))
          << ">"_h;
      });
}

Component DeleteCollageModal(models::Collage col) {
  return DeleteModal(
      "Delete Collage?",
      [name = col.Name](Html& h) { h << "Are you sure you want to delete the collage <b>"_h << name << "</b>?"_h; },
      [id = col.ID](Html& h) {
        // No dialog clean-up is needed here, since a successful delete is answered with a redirect
        // to the settings page.
        h << "<form"_h << attr("hx-post", fmt::format("/settings/collages/delete/{}", id))
          << R"~( hx-target="body">)~"_h;
      });
}

// The value is captured by copy and formatted at rendering, so 90 appears as "90 seconds".
Component RefreshTimerSuccessModal(int64_t seconds) {
  return SuccessModal("Refresh Timer Updated", [seconds](Html& h) {
    h << "Client gallery idle refresh timer has been successfully updated to <b>"_h
      << fmt::format("{} seconds", seconds) << "</b>."_h;
  });
}

Component BuyRoundSuccessModal() {
  return SuccessModal("Buy All Settings Saved",
                      [](Html& h) { h << "Buy All gallery settings have been successfully updated."_h; });
}

Component CurrencySuccessModal(std::string symbol) {
  return SuccessModal("Currency Symbol Updated", [symbol = std::move(symbol)](Html& h) {
    h << "Currency symbol has been successfully updated to <b>"_h << symbol << "</b>."_h;
  });
}

Component ServerPortSuccessModal(int64_t port) {
  return SuccessModal(
      "Server Port Saved",
      [port](Html& h) {
        h << "Preferred server port has been updated to <b>"_h << fmt::format("{}", port) << "</b>."_h;
      },
      [](Html& h) {
        // Passed as the note and not as part of the text because it is a div, which may not stand
        // inside the paragraph.
        h << R"~(<div class="port-restart-note p-4 bg-amber-50 border border-amber-200 rounded-xl text-sm font-medium text-amber-800">Please restart Brindlow for the new port setting to take effect.</div>)~"_h;
      });
}

// The wrapper is written even without an image, so its id remains on the page as a place for a
// later preview.
Component ImagePreview(std::string id, std::string name) {
  return [id = std::move(id), name = std::move(name)](Html& h) {
    h << "<div"_h << attr("id", id) << R"~( class="mt-4">)~"_h;
    // The name is escaped for the address, so a character such as "?" or "#" in it does not cut
    // the path short. The alt text takes the name as it is.
    if (!name.empty())
      h << R"~(<div class="inline-block p-2 bg-gray-50 border border-gray-200 rounded-xl"><img)~"_h
        << attr("src", tpl::url("/custom_static/" + uri::PathEscape(name))) << attr("alt", name)
        << R"~( class="h-24 w-auto object-contain"></div>)~"_h;
    h << "</div>"_h;
  };
}

}  // namespace brl::admin
