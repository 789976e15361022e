/*
 * Builds the settings page as one component that writes three tabs: pricing tables, collages with
 * currency and the buy-all banner, and device settings. SettingsPage takes the data, opens an
 * element holding the Alpine state "tab" and "activeTableId", and lets the tab functions write
 * into the same Html in order. Alpine shows and hides tabs and panels in the browser, while htmx
 * fetches dialogs and posts each form to its own settings handler. Form field names, paths and
 * preview ids are therefore a contract with those handlers.
 */
#include "admin/settings_page.h"

#include <fmt/format.h>

#include "admin/pricing_dialogs.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/page_names.h"

namespace brl::admin {

using namespace tpl::page_names;

namespace {

// Being of type submit, the button sends whichever form encloses it, so it must be written before
// that form is closed.
Component SaveButton(std::string text) {
  return c::Button({.Base = {.Text = std::move(text), .Icon = "save"}, .Type = "submit"});
}

// Posts the form and appends the answering dialog to the body.
void DialogForm(Html& h, std::string_view action) {
  // Writes just the opening tag. The caller must add the fields and a submit button and then close
  // the form, or the sections after it would end up inside it.
  h << "<form"_h << attr("hx-post", std::string(action))
    << R"~( hx-target="body" hx-swap="beforeend" class="space-y-4">)~"_h;
}

void SectionHead(Html& h, std::string_view heading, std::string_view line) {
  h << R"~(<h3 class="text-lg font-bold text-gray-900">)~"_h << heading
    << R"~(</h3><p class="text-sm text-gray-500">)~"_h << line << "</p>"_h;
}

void Divider(Html& h) { h << R"~(<hr class="my-8 border-gray-200">)~"_h; }

void TabButton(Html& h, std::string_view tab, std::string_view label) {
  // For "devices" this gives tab === 'devices', the same test the tab's body uses in x-show. The
  // name is spelled out again there, so a rename has to be made in both places. It sits between
  // single quotes in the script and so must not contain one itself.
  const std::string is = fmt::format("tab === '{}'", tab);
  h << R"~(<button type="button" class="px-5 py-3 text-sm font-bold border-b-2 transition-colors")~"_h
    << attr("data-tab", std::string(tab)) << attr("@click", fmt::format("tab = '{}'", tab))
    << attr(
           ":class",
           is +
               " ? 'border-blue-600 text-blue-600 bg-blue-50' : 'border-transparent text-gray-500 hover:text-gray-700'")
    << ">"_h << label << "</button>"_h;
}

void PricingTableBlock(Html& h, const models::PricingTable& t) {
  // For table 7 this is activeTableId === 7, which drives the highlight ring, the turned arrow and
  // the visible panel. A click on the header sets the shared variable to 7, or back to null if it
  // already was 7. As there is one variable for the whole list, opening a table closes the one
  // that was open.
  const std::string open = fmt::format("activeTableId === {}", t.ID);
  h << "<div"_h << attr("id", fmt::format("pricing-table-{}", t.ID))
    << R"~( class="bg-white border border-gray-200 rounded-2xl overflow-hidden transition-all")~"_h
    << attr(":class", open + " ? 'ring-2 ring-blue-500 shadow-lg' : 'shadow-sm'") << ">"_h
    << R"~(<div class="pricing-table-header flex items-center gap-4 p-5 cursor-pointer hover:bg-gray-50")~"_h
    << attr("@click", fmt::format("activeTableId = activeTableId === {} ? null : {}", t.ID, t.ID)) << ">"_h
    << R"~(<div class="w-10 h-10 bg-blue-50 text-blue-600 rounded-xl flex items-center justify-center shrink-0"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-5 w-5" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 10h18M9 10v10"/></svg></div>)~"_h
    << R"~(<div class="flex-1 min-w-0"><h3 class="text-lg font-bold text-gray-900">)~"_h << t.Name << "</h3>"_h;
  // Leaves out the whole paragraph when there is no description, so no empty line takes up space
  // under the name.
  if (!t.Description.empty()) h << R"~(<p class="text-sm text-gray-500">)~"_h << t.Description << "</p>"_h;
  // The buttons fetch their dialogs without opening or closing the panel.
  h << R"~(</div><div class="flex items-center gap-1" @click.stop>)~"_h
    << RowActions(fmt::format("/settings/pricing-tables/edit/{}", t.ID), "#modal-container",
                  "innerHTML transition:true", fmt::format("/settings/pricing-tables/delete/{}", t.ID))
    << R"~(</div><div class="w-px h-8 bg-gray-200"></div><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-5 w-5 text-gray-400 transition-transform" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round")~"_h
    << attr(":class", open + " ? 'rotate-180 text-blue-600' : ''") << R"~(><path d="M6 9l6 6 6-6"/></svg></div>)~"_h
    << "<div"_h << attr("x-show", open) << R"~( x-collapse x-cloak><div class="p-5 border-t border-gray-100">)~"_h
    << PriceList(t.ID, t.PricingData) << "</div></div></div>"_h;
}

void PricingTablesTab(Html& h, const std::vector<models::PricingTable>& tables) {
  // Used for the button in the heading and again in the empty list, so both open the same dialog.
  // The answer replaces the content of the modal container, whereas the collage dialogs are
  // appended to the body.
  auto create = [](std::string text) {
    return c::HxButton({.Base = {.Text = std::move(text), .Variant = "primary", .Icon = "plus"},
                        .Method = "GET",
                        .URL = "/settings/pricing-tables/create",
                        .Target = "#modal-container",
                        .Swap = "innerHTML transition:true",
                        .Indicator = "#spinner"});
  };
  // This tab has no x-cloak, unlike the other two, because it is the one selected at the start and
  // may show before Alpine has run.
  h << R"~(<div x-show="tab === 'pricing_tables'" class="space-y-6"><div class="flex items-start justify-between gap-4"><div>)~"_h;
  SectionHead(h, "Pricing Tables", "Create multiple pricing configurations and select them for your events.");
  h << "</div>"_h << create("Create Table") << "</div>"_h;
  // With no tables the heading still shows its create button, and the box below offers a second
  // one.
  if (tables.empty()) {
    h << R"~(<div class="p-12 border-2 border-dashed border-gray-300 rounded-2xl text-center space-y-3"><h3 class="text-lg font-bold text-gray-700">No pricing tables configured</h3><p class="text-sm text-gray-500">Create pricing tiers for digital downloads, print sizes, and package bundles to assign to events.</p>)~"_h
      << create("Create First Pricing Table") << "</div>"_h;
  } else {
    h << R"~(<div class="space-y-4">)~"_h;
    for (const auto& t : tables) PricingTableBlock(h, t);
    h << "</div>"_h;
  }
  h << "</div>"_h;
}

void CollagesTab(Html& h, const models::Settings& s, const std::vector<models::Collage>& collages) {
  // The tab is called "prices" in the script though its button reads "Collages & Currency". The
  // element opened here also holds the currency and buy-all sections, and is closed at the very
  // end of this function.
  h << R"~(<div x-show="tab === 'prices'" x-cloak class="space-y-6"><div>)~"_h;
  SectionHead(h, "Multi-Image Collage Products",
              "Define product packages combining multiple image selections into a single print layout.");
  h << R"~(</div><div class="overflow-x-auto border border-gray-200 rounded-xl"><table class="collage-table w-full text-sm text-left">)~"_h
    << R"~(<thead class="bg-gray-50 text-xs font-bold text-gray-500 uppercase tracking-wider"><tr><th class="px-4 py-3">#</th><th class="px-4 py-3">Product</th><th class="px-4 py-3">Amount of Images</th><th class="px-4 py-3">Total Price</th><th class="px-4 py-3 text-right">Actions</th></tr></thead><tbody class="divide-y divide-gray-100">)~"_h;
  // With no collages the table shows its header row alone; there is no separate empty message as
  // for pricing tables.
  for (const auto& col : collages) {
    h << R"~(<tr class="hover:bg-gray-50"><td class="px-4 py-3">)~"_h << fmt::format("{}", col.ID)
      << R"~(</td><td class="px-4 py-3 font-bold text-gray-900">)~"_h << col.Name
      << R"~(</td><td class="px-4 py-3">)~"_h << fmt::format("{}", col.Amount) << R"~(</td><td class="px-4 py-3">)~"_h
      << fmt::format("{:.2f}", col.Price)
      << R"~(</td><td class="px-4 py-3"><div class="flex items-center justify-end gap-1">)~"_h
      << RowActions(fmt::format("/settings/collages/edit/{}", col.ID), "body", "beforeend",
                    fmt::format("/settings/collages/delete/{}", col.ID))
      << "</div></td></tr>"_h;
  }
  // Targeting the body with beforeend adds the dialog after the existing content, so the page and
  // its selected tab stay as they are.
  h << "</tbody></table></div><div>"_h
    << c::HxButton({.Base = {.Text = "Add Collage", .Variant = "primary", .Icon = "plus"},
                    .Method = "GET",
                    .URL = "/settings/collages/create",
                    .Target = "body",
                    .Swap = "beforeend"})
    << "</div>"_h;
  Divider(h);

  SectionHead(h, "Currency symbol", "Choose a symbol for your currency.");
  DialogForm(h, "/settings/currency");
  h << R"~(<select name="currency_symbol" class="w-48 px-3 py-2 border border-gray-300 rounded-lg text-sm">)~"_h;
  // The comparison is by text. If the stored symbol is none of these three, no option is marked
  // and the browser shows the first one.
  for (const char* sym : {"£", "$", "€"})
    h << "<option"_h << attr("value", sym) << flag("selected", s.CurrencySymbol == sym) << ">"_h << sym
      << "</option>"_h;
  h << "</select><div>"_h << SaveButton("Save Currency Symbol") << "</div></form>"_h;
  Divider(h);

  h << R"~(<div class="flex items-center gap-3">)~"_h << c::BuyRoundIcon("w-8 h-8 shrink-0")
    << R"~(<h3 class="text-lg font-bold text-gray-900">Buy All</h3></div><p class="text-sm text-gray-500">Display a banner in the gallery allowing customers to purchase all photos from their session for a custom package price.</p>)~"_h;
  // The handler writes all three settings of this form together, so the fields belong in one form:
  // saving the price also saves the switch and the description.
  DialogForm(h, "/settings/buy-round");
  // The value "true" is one of those the handler counts as on, and an unchecked box sends nothing,
  // which it reads as off. The real check box is visually hidden and the span after it draws the
  // switch through the peer classes, so the span must stay a later sibling of the input. The price
  // is written with two decimals, 12.5 as 12.50, to fit the step of 0.01.
  h << R"~(<label class="flex items-center justify-between gap-4 p-4 bg-gray-50 border border-gray-200 rounded-xl cursor-pointer"><div><div class="font-bold text-gray-900">Enable &#34;Buy All&#34; Banner</div><div class="text-sm text-gray-500">Show the buy all banner at the top of session image galleries.</div></div>)~"_h
    << R"~(<span class="relative inline-flex items-center"><input type="checkbox" name="buy_round_enabled" value="true" class="sr-only peer")~"_h
    << flag("checked", s.BuyRoundEnabled)
    << R"~(><span class="w-11 h-6 bg-gray-300 rounded-full peer-checked:bg-blue-600 transition-colors after:content-[''] after:absolute after:top-0.5 after:left-0.5 after:w-5 after:h-5 after:bg-white after:rounded-full after:transition-transform peer-checked:after:translate-x-5"></span></span></label>)~"_h
    << R"~(<div class="grid grid-cols-1 md:grid-cols-2 gap-4"><div><label class="block text-sm font-bold text-gray-700 mb-1">Custom Price ()~"_h
    << s.CurrencySymbol
    << R"~()</label><input type="number" name="buy_round_price" step="0.01" min="0" placeholder="0.00" class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm")~"_h
    << attr("value", fmt::format("{:.2f}", s.BuyRoundPrice))
    << R"~(></div><div><label class="block text-sm font-bold text-gray-700 mb-1">Banner Description</label><input type="text" name="buy_round_description" placeholder="Get all digital photos from this session" class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm")~"_h
    << attr("value", s.BuyRoundDescription) << "></div></div><div>"_h << SaveButton("Save Buy All Settings")
    << "</div></form></div>"_h;
}

// Writes a file form and, after it, the preview of the stored image. The answer to the post
// replaces the whole preview element, so it must carry the same id again or the next upload would
// find no target. The preview stands outside the form, so the swap leaves the form in place.
void UploadSection(Html& h, std::string_view action, std::string_view field, std::string_view button,
                   std::string previewID, const std::string& stored) {
  // The multipart encoding is needed because the handler looks for the file among the multipart
  // fields. The operands of a << chain are evaluated from left to right, so the target id is built
  // before the last one moves previewID away; keep the preview last.
  h << "<form"_h << attr("hx-post", std::string(action)) << R"~( hx-encoding="multipart/form-data")~"_h
    << attr("hx-target", "#" + previewID)
    << R"~( hx-swap="outerHTML" class="flex items-center gap-3"><input type="file")~"_h
    << attr("name", std::string(field))
    << R"~( class="text-sm text-gray-600"><button type="submit" class="px-4 py-2 bg-gray-800 text-white text-sm font-medium rounded-lg hover:bg-gray-900">)~"_h
    << button << "</button></form>"_h << ImagePreview(std::move(previewID), stored);
}

void DevicesTab(Html& h, const models::Settings& s) {
  h << R"~(<div x-show="tab === 'devices'" x-cloak class="space-y-4"><h2 class="text-xl font-bold text-gray-900">External Devices</h2>)~"_h;
  SectionHead(h, "Add a Watermark", "When uploading images for customers to view you can apply a watermark to them.");
  // The watermark is kept in LogoPage, while DefaultLogoPage further down is the folder image. The
  // names are close, so check them against the upload handlers before changing either.
  UploadSection(h, "/settings/watermark", "watermark", "Add Watermark", "watermark-preview", s.LogoPage);
  Divider(h);

  SectionHead(h, "Add your branding.",
              "This will show on your external devices when you don't have any images imported.");
  UploadSection(h, "/settings/branding", "branding", "Add my branding", "branding-preview", s.DefaultLogo);
  Divider(h);

  SectionHead(h, "Change the default message",
              "When Brindlow has no images to display, you can tell the user via a default message. e.g. "
              "\"No images in this folder. Please check back later.\"");
  // The form swaps nothing in: the handler answers with a header that makes htmx reload the page,
  // and that reload brings the current message up to date. After it the page starts again on its
  // first tab.
  h << R"~(<p class="text-sm font-bold text-gray-800">Add message to customers</p><p class="current-message text-sm italic text-gray-600">Current Message: )~"_h
    << s.NoFolderMessage
    << R"~(</p><form hx-post="/settings/message" hx-swap="none" class="flex items-center gap-3"><input type="text" name="message" placeholder="Add message here" class="flex-1 px-3 py-2 border border-gray-300 rounded-lg text-sm"><button type="submit" class="px-4 py-2 bg-gray-800 text-white text-sm font-medium rounded-lg hover:bg-gray-900">Add Message</button></form>)~"_h;
  Divider(h);

  SectionHead(h, "Change the default image for folders",
              "This will show on your external devices when you don't have any images imported.");
  h << R"~(<p class="text-sm font-bold text-gray-800">Add branding for folders</p>)~"_h;
  // The field is spelled with an underscore, the path and the preview id with hyphens. The handler
  // looks the file up under exactly this field name and answers with exactly this preview id.
  UploadSection(h, "/settings/folder-branding", "folder_branding", "Add my branding", "folder-branding-preview",
                s.DefaultLogoPage);
  Divider(h);

  SectionHead(h, "Gallery refresh timer",
              "Choose how long client devices wait before returning to the gallery due to inactivity.");
  DialogForm(h, "/settings/refresh-timer");
  h << R"~(<select name="custom_refresh_timer" class="w-48 px-3 py-2 border border-gray-300 rounded-lg text-sm">)~"_h;
  // The handler accepts the same four values, so a choice added here alone, say 90, would be
  // stored as 60.
  for (int64_t sec : {15, 30, 45, 60}) {
    // A stored 0 marks 60, the value the handler falls back to. Any other number outside the list
    // marks nothing, and the browser then shows 15.
    const bool selected = s.CustomRefreshTimer == sec || (sec == 60 && s.CustomRefreshTimer == 0);
    h << "<option"_h << attr("value", fmt::format("{}", sec)) << flag("selected", selected) << ">"_h
      << fmt::format("{} seconds", sec) << "</option>"_h;
  }
  h << "</select><div>"_h << SaveButton("Save Refresh Timer") << "</div></form>"_h;
  Divider(h);

  SectionHead(h, "LAN Server Port",
              "Configure the network port used to connect external client tablets and browsers. (Default: 8080. If "
              "another app like Darkroom conflicts with port 8080, you can change it here).");
  DialogForm(h, "/settings/port");
  // The limits repeat those of the handler, which checks them again because a request need not
  // come from this form. Saving only stores the number; the note tells the user that a restart is
  // needed. The last piece also closes the element of the whole tab.
  h << R"~(<input type="number" name="server_port" min="1024" max="65535" placeholder="8080" required class="w-48 px-3 py-2 border border-gray-300 rounded-lg text-sm")~"_h
    << attr("value", fmt::format("{}", s.ServerPort)) << "><div>"_h << SaveButton("Save Server Port")
    << R"~(</div></form><p class="text-xs text-gray-500">Note: New port settings take effect when you restart the application.</p></div>)~"_h;
}

}  // namespace

Component SettingsPage(models::Settings s, std::vector<models::PricingTable> tables,
                       std::vector<models::Collage> collages) {
  // The component runs after this function has returned, so it owns its data: the arguments are
  // taken by value and moved into it. Rendering does not change them.
  return [s = std::move(s), tables = std::move(tables), collages = std::move(collages)](Html& h) {
    // Both variables must sit on this outer element, since the tab buttons, the tab bodies and the
    // table panels all read them from here. The start value null leaves every pricing table
    // closed.
    h << R"~(<div id="settings-page" class="space-y-6" x-data="{ tab: 'pricing_tables', activeTableId: null }">)~"_h
      << R"~(<div><h1 class="text-3xl font-black text-gray-900 tracking-tight">Settings</h1><p class="text-gray-500">Configure application parameters and pricing.</p></div>)~"_h
      << R"~(<div class="flex border-b border-gray-200">)~"_h;
    TabButton(h, "pricing_tables", "Pricing Tables");
    TabButton(h, "prices", "Collages & Currency");
    TabButton(h, "devices", "Device Settings");
    h << R"~(</div><div class="bg-white border border-gray-200 rounded-2xl p-6">)~"_h;
    // All three tabs are written into each page, whichever one is showing. Switching tabs thus
    // needs no request and keeps what was typed but not saved.
    PricingTablesTab(h, tables);
    CollagesTab(h, s, collages);
    DevicesTab(h, s);
    h << "</div></div>"_h;
  };
}

}  // namespace brl::admin
