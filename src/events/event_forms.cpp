/*
 * Renders the event dialogs as overlays. Each component copies what it needs into a lambda; at
 * render time that lambda calls modalShell, which writes the backdrop and panel and runs a content
 * callback between its opening and closing tags. The create, edit, close and delete dialogs hold a
 * form that posts through htmx, with the event ID in the URL for the last three, while the bulk
 * result just has a button to close it. Shared helpers make the text fields, switches and closing
 * buttons, so ids, names and button types agree.
 */
#include "events/event_forms.h"

#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/modals.h"
#include "templates/components/text_box.h"
#include "templates/page_names.h"

namespace brl::events {

using namespace tpl::page_names;

namespace {

// The overlay (a click on the backdrop closes it) around a panel whose clicks stay inside.
template <class Content>
void modalShell(Html& h, bool wide, Content&& content) {
  // The overlay's onclick uses close.Call, so the script behind it is written first, ahead of the
  // markup.
  c::Script close = c::CloseModal();
  c::WriteScriptOnce(h, close);
  h << R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm")~"_h
    << attr("onclick", close.Call) << " role=\"dialog\"><div onclick=\"event.stopPropagation()\""_h;
  // Finishes the panel tag left open above. A wide panel is one scrolling div of at most 90% of
  // the window height; a narrow one has a padded, centred div inside it. That is why the end of
  // this function closes two divs for wide and three for narrow.
  if (wide) h << R"~( class="bg-white rounded-2xl shadow-2xl w-full max-w-2xl max-h-[90vh] overflow-y-auto">)~"_h;
  else
    h << R"~( class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden"><div class="p-10 space-y-6 text-center">)~"_h;
  // Runs before modalShell returns, so callers can pass a lambda that captures h and their locals
  // by reference.
  content();
  h << (wide ? "</div></div>"_h : "</div></div></div>"_h);
}

void redCross(Html& h) {
  h << R"~(<div class="w-20 h-20 bg-red-50 rounded-full flex items-center justify-center text-red-500 mx-auto"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-10 w-10" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M18 6 6 18"/><path d="m6 6 12 12"/></svg></div>)~"_h;
}

// Closes the dialog in the browser without a request. The type matters: HTML treats a button in a
// form as a submit button unless told otherwise, so Cancel would post the very form it should
// abandon.
c::ButtonProps closeButton(std::string text, std::string variant, std::string icon, std::string cls) {
  c::ButtonProps b;
  b.Base.Text = std::move(text);
  b.Base.Variant = std::move(variant);
  b.Base.Icon = std::move(icon);
  b.Base.Class = std::move(cls);
  b.Base.OnClick = c::CloseModal();
  b.Type = "button";
  return b;
}

c::TextBoxProps textField(std::string name, std::string placeholder, std::string value, std::string cls = "") {
  c::TextBoxProps t;
  t.Name = std::move(name);
  // Copied from t.Name because name has already been moved from. The labels in EventModal find
  // their box through this id, so it must equal the form name.
  t.ID = t.Name;
  t.Base.Placeholder = std::move(placeholder);
  t.Base.Variant = "default";
  t.Base.Class = std::move(cls);
  t.Value = std::move(value);
  t.Required = true;
  return t;
}

}  // namespace

// A checked box sends name=true, but HTML leaves an unchecked one out of the form. Whoever reads
// the form must take a missing name as off.
Component toggleItem(std::string label, std::string description, std::string name, bool on) {
  return [label = std::move(label), description = std::move(description), name = std::move(name), on](Html& h) {
    // The check box itself is visually hidden (sr-only) and the div after it is drawn as the
    // switch. The peer-checked classes look at an earlier sibling marked peer, so the div must
    // stay after the input under the same parent; the label around both lets a click on the
    // drawing toggle the box.
    h << R"~(<div class="flex items-center justify-between gap-4 py-3"><div><p class="text-sm font-bold text-gray-900">)~"_h
      << label << R"~(</p><p class="text-xs text-gray-500">)~"_h << description
      << R"~(</p></div><label class="relative inline-flex items-center cursor-pointer shrink-0"><input type="checkbox" value="true" class="sr-only peer")~"_h
      << attr("name", name) << flag("checked", on)
      << R"~(><div class="w-11 h-6 bg-gray-200 rounded-full transition-colors peer-checked:bg-blue-600 after:content-[''] after:absolute after:top-0.5 after:left-0.5 after:bg-white after:rounded-full after:h-5 after:w-5 after:shadow after:transition-all peer-checked:after:translate-x-5"></div></label></div>)~"_h;
  };
}

// Serves both uses: edit is true when event holds a value, and it guards every ev-> below. The
// event is copied because the lambda may run after the caller's object is gone. A new event starts
// with empty boxes and all switches off.
Component EventModal(const std::optional<models::Event>& event, std::vector<models::PricingTable> tables) {
  return [ev = event, tables = std::move(tables)](Html& h) {
    const bool edit = ev.has_value();
    modalShell(h, true, [&] {
      h << R"~(<div class="flex items-center justify-between px-8 pt-6 pb-4 border-b border-gray-100">)~"_h
        << c::ModalTitle(edit ? "Edit Event" : "Setup New Event", "") << c::Button(closeButton("", "icon", "close", ""))
        << "</div>"_h;
      // Posts to /events/create, or for an event with ID 12 to /events/edit/12, so no hidden field
      // has to carry the ID. The target is body, so the answer lands in the page as a whole, not
      // in the dialog.
      h << "<form"_h << attr("hx-post", edit ? "/events/edit/" + std::to_string(ev->ID) : "/events/create")
        << R"~( hx-target="body" class="px-8 py-6 space-y-5">)~"_h;
      h << R"~(<div class="grid grid-cols-2 gap-4"><div class="space-y-1.5"><label for="event_name" class="text-sm font-semibold text-gray-700">Event Name</label>)~"_h
        << c::TextBox(textField("event_name", "Event Name", edit ? ev->EventName : ""))
        << R"~(</div><div class="space-y-1.5"><label for="event_location" class="text-sm font-semibold text-gray-700">Event Location</label>)~"_h
        << c::TextBox(textField("event_location", "Event Location", edit ? ev->EventLocation : "")) << "</div></div>"_h;
      h << R"~(<div class="space-y-1.5"><label for="images_location" class="text-sm font-semibold text-gray-700">Images Location</label><p class="text-xs text-gray-500">Folder where event photos will be stored</p>)~"_h
        << c::TextBox(textField("images_location", "e.g. /Users/name/Pictures/Brindlow/Events/2026-EventName",
                                edit ? ev->ImagesLocation : "", "w-full flex-1"))
        << "</div>"_h;
      h << R"~(<div class="space-y-1.5"><label for="orders_location" class="text-sm font-semibold text-gray-700">Orders Location</label><p class="text-xs text-gray-500">Folder where placed orders will be saved</p>)~"_h
        << c::TextBox(textField("orders_location", "e.g. /Users/name/Pictures/Brindlow/Orders/2026-EventName",
                                edit ? ev->OrdersLocation : "", "flex-1"))
        << "</div>"_h;
      h << R"~(<div class="space-y-1.5"><div class="flex items-center justify-between"><label for="pricing_table_id" class="text-sm font-semibold text-gray-700">Pricing Table</label>)~"_h;
      if (tables.empty())
        h << R"~(<a href="/settings" class="text-xs font-semibold text-blue-600 hover:underline">Create a pricing table &rarr;</a>)~"_h;
      h << R"~(</div><select id="pricing_table_id" name="pricing_table_id" class="w-full px-4 py-2 border border-gray-200 rounded-lg bg-white text-sm font-medium">)~"_h;
      // A disabled option is not submitted, so with no tables the form lacks pricing_table_id
      // altogether, which differs from sending 0.
      if (tables.empty()) {
        h << R"~(<option value="0" disabled selected>No pricing tables available</option>)~"_h;
      } else {
        // A table id that names no table shows that, instead of the browser picking the first.
        bool known = !edit;
        // When creating, known is already true and the browser preselects the first table. When
        // editing with tables 3 and 5, an event on 5 finds its match and that option is selected;
        // an event on 9 finds none, so the option with value 0 is added and is what the form sends
        // unless the user picks another.
        if (edit)
          for (const auto& t : tables) known = known || t.ID == ev->PricingTableID;
        if (!known) h << R"~(<option value="0" selected>No pricing table</option>)~"_h;
        for (const auto& t : tables)
          h << "<option"_h << attr("value", std::to_string(t.ID))
            << flag("selected", edit && t.ID == ev->PricingTableID) << ">"_h << t.Name << "</option>"_h;
      }
      h << R"~(</select></div><div class="divide-y divide-gray-100 border-t border-gray-100">)~"_h
        << toggleItem("Quick Find", "Show search bar on viewing tablets", "search", edit && ev->Search)
        << toggleItem("Watermark", "Overlay studio watermark onto client gallery images", "watermark",
                      edit && ev->Watermark)
        << toggleItem("Disable Cart", "Turn viewing screens into browse-only mode", "disable_cart",
                      edit && ev->DisableCart)
        << toggleItem("Order Folders", "Generate fulfillment folders on disk per order", "order_folders",
                      edit && ev->OrderFolders)
        << "</div>"_h;
      c::ButtonProps submit;
      submit.Base.Text = edit ? "Save Changes" : "Create Event";
      submit.Base.Variant = "primary";
      submit.Base.Icon = "check";
      submit.Type = "submit";
      h << R"~(<div class="flex items-center justify-end gap-3 pt-4 border-t border-gray-100">)~"_h
        << c::Button(closeButton("Cancel", "outline", "close", "")) << c::Button(std::move(submit))
        << "</div></form>"_h;
    });
  };
}

Component CloseEventModal(const models::Event& event) {
  return [id = event.ID](Html& h) {
    modalShell(h, false, [&] {
      redCross(h);
      // x-data on the form creates confirmText for the elements inside it: x-model ties it to the
      // input and the confirm button's expression reads it. The button must therefore stay within
      // this form. The typed text is also posted, under the name confirmation.
      h << R"~(<div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">Are You Sure?</h2><p class="text-gray-500 font-medium">Closing the event will archive data and clear current orders.</p></div>)~"_h
        << "<form"_h << attr("hx-post", "/events/close/" + std::to_string(id))
        << R"~( hx-target="body" x-data="{ confirmText: '' }" class="space-y-4 pt-4 border-t border-gray-100"><label for="confirmText" class="block text-xs font-bold text-gray-500 uppercase tracking-wider">Type "Close Event" to confirm</label><input type="text" name="confirmation" id="confirmText" placeholder="Close Event" required x-model="confirmText" class="w-full px-4 py-2 border border-gray-200 rounded-lg text-sm font-medium text-center focus:ring-2 focus:ring-red-200 outline-none">)~"_h;
      // Disabled until the trimmed, lower-cased text matches: " CLOSE Event " enables the button,
      // "closeevent" does not.
      c::ButtonProps confirm;
      confirm.Base.Id = "confirm-close";
      confirm.Base.Text = "Confirm Close";
      confirm.Base.Variant = "destructive";
      // The caption is shown in capitals, so any case of the words counts.
      confirm.Base.DisabledExpr = "confirmText.trim().toLowerCase() !== 'close event'";
      confirm.Base.Class = "w-full";
      confirm.Type = "submit";
      h << R"~(<div class="flex items-center justify-center gap-3">)~"_h
        << c::Button(closeButton("Cancel", "outline", "close", "w-full")) << c::Button(std::move(confirm))
        << "</div></form>"_h;
    });
  };
}

Component BulkSuccessModal(int64_t count, std::string basePath) {
  return [count, basePath = std::move(basePath)](Html& h) {
    modalShell(h, false, [&] {
      // int64_t is long on some platforms and long long on others; casting count hands the stream
      // the same type on all of them.
      h << R"~(<div class="w-20 h-20 bg-green-50 rounded-full flex items-center justify-center text-green-600 mx-auto"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-10 w-10" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg></div>)~"_h
        << R"~(<div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">Success!</h2><p class="text-gray-500 font-medium">Successfully created )~"_h
        << static_cast<long long>(count)
        << R"~( folders.</p></div><div class="bg-gray-50 rounded-xl p-4 border border-gray-200 text-left space-y-1"><p class="text-xs font-bold text-gray-500 uppercase tracking-wider">Folders Created At:</p><p class="text-sm font-mono text-gray-800 break-all select-all">)~"_h
        << basePath << "</p></div>"_h << c::Button(closeButton("Done", "primary", "", "w-full"));
    });
  };
}

// Unlike the close dialog this one asks for no typed words, so a single click on Confirm Delete
// posts the form. The name is copied along with the ID to show the user which event is meant.
Component DeleteEventModal(const models::Event& event) {
  return [id = event.ID, name = event.EventName](Html& h) {
    modalShell(h, false, [&] {
      redCross(h);
      h << R"~(<div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">Delete Event?</h2><p class="text-gray-500 font-medium">Are you sure you want to delete <span class="font-bold">)~"_h
        << name << "</span>? This action cannot be undone.</p></div>"_h
        << "<form"_h << attr("hx-post", "/events/delete/" + std::to_string(id))
        << R"~( hx-target="body" class="flex items-center justify-center gap-3 pt-4 border-t border-gray-100">)~"_h;
      c::ButtonProps confirm;
      confirm.Base.Text = "Confirm Delete";
      confirm.Base.Variant = "destructive";
      confirm.Base.Icon = "trash";
      confirm.Base.Class = "w-full";
      confirm.Type = "submit";
      h << c::Button(closeButton("Cancel", "secondary", "", "w-full")) << c::Button(std::move(confirm)) << "</form>"_h;
    });
  };
}

}  // namespace brl::events
