/*
 * Builds the dialogs as components: each takes its data by value, moves it into the returned
 * closure and writes HTML when that closure runs. The dialogs share writeShell, which opens the
 * overlay and panel, calls the content lambda on the spot and closes what it opened. The import
 * and order delete dialogs only fill in properties and hand them to DeleteConfirmationModal.
 * Closing happens in the browser by removing the element with the id modal, while the buttons that
 * confirm an action send an htmx POST.
 */
#include "templates/components/modals.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/uri_escape.h"
#include "templates/components/buttons.h"
#include "templates/components/icons.h"

namespace brl::tpl::components {

namespace {

// Picks the look of the shell. Standard and Payment are narrow with a centred body, Combine is
// wider with less padding and no centring, and Payment alone sits on a lower stacking level.
enum class Shell { Standard, Combine, Payment };

// Backdrop (click closes), panel (clicks stay inside) and body; the content
// writes itself into the body.
template <class Content>
void writeShell(Html& h, Shell kind, Content&& content) {
  // The same script serves the backdrop click here and the close buttons in the content. Its
  // definition goes out before the markup that calls it.
  Script close = CloseModal();
  WriteScriptOnce(h, close);
  h << "<div id=\"modal\""_h;
  // Payment uses level 50, the other kinds 999, so they lie above page elements that a payment
  // dialog would not cover.
  if (kind == Shell::Payment)
    h << " class=\"fixed inset-0 z-50 flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200\""_h;
  else
    h << " class=\"fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200\""_h;
  // The panel stops click events from bubbling up. Without this, a click on a button or field
  // inside the dialog would also reach the backdrop's onclick and remove the dialog.
  h << attr("onclick", close.Call) << "><div onclick=\"event.stopPropagation()\""_h;
  // The panel's div tag is still open at this point. Each case must add its class, end the tag and
  // open exactly one body div, because the closing text after the content is the same for all
  // kinds.
  switch (kind) {
    case Shell::Standard:
      h << " class=\"bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200\"><div class=\"p-12 space-y-6 text-center\">"_h;
      break;
    case Shell::Combine:
      h << " class=\"bg-white rounded-2xl shadow-2xl w-full max-w-lg overflow-hidden animate-in zoom-in-95 duration-200\"><div class=\"p-8 space-y-6\">"_h;
      break;
    case Shell::Payment:
      h << " class=\"bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200 text-center\"><div class=\"p-12 space-y-6 text-center\">"_h;
      break;
  }
  // Runs before writeShell returns, which is why the callers' lambdas may capture by reference.
  // The content must close every tag it opens.
  content();
  // Closes body, panel and overlay, in that order.
  h << "</div></div></div>"_h;
}

// The last slash-separated element of an import path, for the message.
std::string lastElement(std::string_view p) {
  // An empty path needs its own exit: the search below finds nothing in it either, and it would
  // then be reported as "/".
  if (p.empty()) return {};
  // Trailing slashes are cut first, so that "photos/set1/" gives "set1" and not an empty name. A
  // path made only of slashes gives "/", and one without a slash is returned whole.
  size_t end = p.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  p = p.substr(0, end + 1);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Writes straight into the page and returns nothing, so callers have to end their << chain, call
// this and start a new chain.
void writeItems(Html& h, size_t n) { h << static_cast<unsigned long>(n) << " items"_h; }

}  // namespace

// The name and definition are fixed, so a dialog that uses this script for its backdrop and
// several buttons still gets one definition. The function expects an element with the id modal to
// exist when it runs.
Script CloseModal() {
  return Script{"__brl_closeModal", "function __brl_closeModal(){document.getElementById('modal').remove();}"_h,
                "__brl_closeModal()"};
}

// The texts travel as one JSON argument in the call, and the definition stays the same for every
// dialog. Putting a text into the definition would fail for a second call in the same response,
// since only the first definition under a name is written. The keys must match the p.Title,
// p.Message, p.ActionUrl and p.OrderNumber read by the function.
Script ShowConfirmationModal(const ConfirmationModalProps& p) {
  js::ordered_json arg = {{"Id", p.Id},
                          {"Title", p.Title},
                          {"Message", p.Message},
                          {"ActionUrl", p.ActionUrl},
                          {"OrderNumber", p.OrderNumber}};
  // If the object cannot be dumped, an empty object keeps the call valid JavaScript, and the
  // function then sees undefined fields.
  std::string json = js::Dump(arg).value_or("{}");
  return Script{
      "__brl_showConfirmationModal",
      "function __brl_showConfirmationModal(p){showConfirmModal(p.Title,p.Message,p.ActionUrl,p.OrderNumber);}"_h,
      ScriptCall("__brl_showConfirmationModal", {json})};
}

// Turns the extra request values into the JSON text handed to the confirm button. An absent map
// and an empty one both give "{}", and a map with path set to a/b gives {"path":"a/b"}.
std::string encodeVals(const std::optional<std::map<std::string, std::string>>& vals) {
  if (!vals) return "{}";
  // Starts as an object on purpose: a default json value is null, and an empty map would then be
  // dumped as "null".
  js::json obj = js::json::object();
  for (const auto& [k, v] : *vals) obj[k] = v;
  return js::Dump(obj).value_or("{}");
}

// The common delete dialog. Cancel works in the browser alone, while Confirm Delete posts to
// PostURL with the encoded Vals and passes Target and Swap on unchanged.
Component DeleteConfirmationModal(DeleteConfirmationModalProps p) {
  return [p = std::move(p)](Html& h) {
    writeShell(h, Shell::Standard, [&] {
      h << R"~(<div class="w-20 h-20 bg-red-50 rounded-full flex items-center justify-center text-red-500 mx-auto border-4 border-white shadow-lg shadow-red-200/50">)~"_h
        << R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-10 w-10" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="m12 9 0 4"/><path d="m12 17h.01"/><path d="m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3Z"/></svg></div>)~"_h
        << R"~(<div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">)~"_h << p.Title
        << R"~(</h2><p class="text-gray-500 font-medium">)~"_h << p.Message << "</p></div>"_h
        << R"~(<div class="space-y-4 pt-4 border-t border-gray-100"><div class="flex items-center justify-center gap-3">)~"_h
        << Button({.Base = {.Text = "Cancel",
                            .Variant = "secondary",
                            .Icon = "close",
                            .Class = "w-full",
                            .OnClick = CloseModal()}})
        << HxButton({.Base = {.Text = "Confirm Delete", .Variant = "destructive", .Icon = "trash", .Class = "w-full"},
                     .Method = "POST",
                     .URL = p.PostURL,
                     .Target = p.Target,
                     .Swap = p.Swap,
                     .Vals = encodeVals(p.Vals)})
        << "</div></div>"_h;
    });
  };
}

// The message shows only the last element of the path, but the request carries the full path
// together with current_path. Target and Swap stay empty.
Component DeleteImportModal(std::string path, std::string currentPath) {
  DeleteConfirmationModalProps p;
  p.Title = "Delete Item?";
  // For the path "cards/roll2/" the question names "roll2".
  p.Message = fmt::format("Are you sure you want to delete {}? This action cannot be undone.", lastElement(path));
  p.PostURL = "/imports/delete-item";
  p.Vals = std::map<std::string, std::string>{{"path", path}, {"current_path", currentPath}};
  return DeleteConfirmationModal(std::move(p));
}

// A Completed value of -1 marks an open cart, which is described by its owner's name; any other
// value is described by the order number. Both cases post to the same address, built from Number,
// so Number must be set for carts too.
Component DeleteOrderModal(OrderView o) {
  DeleteConfirmationModalProps p;
  if (o.Completed == -1) {
    p.Title = "Delete Cart?";
    p.Message = fmt::format("Are you sure you want to delete {}'s cart? This action cannot be undone.", o.Name);
  } else {
    p.Title = "Delete Order?";
    p.Message = fmt::format("Are you sure you want to delete order {}? This action cannot be undone.", o.Number);
  }
  // Number becomes part of the path, so it is escaped as a single segment. Vals is not set, which
  // sends "{}".
  p.PostURL = "/orders/delete/" + uri::SegmentEscape(o.Number);
  return DeleteConfirmationModal(std::move(p));
}

// The target order is kept and named in the URL; the order to merge into it comes from the select
// as secondary_number. Prices are ready-made text and are written behind the currency without any
// arithmetic.
Component CombineOrderModal(OrderView t, std::vector<OrderView> others, std::string currency) {
  return [t = std::move(t), others = std::move(others), currency = std::move(currency)](Html& h) {
    writeShell(h, Shell::Combine, [&] {
      h << R"~(<div class="flex items-center gap-4"><div class="w-12 h-12 bg-blue-50 rounded-xl flex items-center justify-center text-blue-600 border border-blue-100 shadow-sm shrink-0">)~"_h
        << GetIcon("combine")
        << R"~(</div><div><h2 class="text-xl font-bold text-gray-900 tracking-tight">Combine Orders</h2><p class="text-sm text-gray-500">Merge another active order into this one.</p></div></div>)~"_h;
      h << R"~(<div class="bg-gray-50 rounded-xl p-4 border border-gray-200/80 space-y-2">)~"_h
        << R"~(<div class="flex items-center justify-between"><span class="text-xs font-bold text-gray-500 uppercase tracking-wider">Target Order (Retained)</span><span class="text-sm font-mono font-bold text-blue-600">#)~"_h
        << t.Number << "</span></div>"_h
        << R"~(<div class="flex items-center justify-between gap-3"><div><div class="text-lg font-black text-gray-800">)~"_h
        << t.Name << R"~(</div><div class="text-sm text-gray-500">)~"_h;
      writeItems(h, t.ItemCount);
      h << R"~(</div></div><span class="text-sm font-black text-blue-600 bg-blue-100/60 px-2 py-0.5 rounded-md">)~"_h
        << currency << t.OrderPrice << "</span></div></div>"_h;

      // With nothing to choose from, a notice and a Close button replace the form.
      if (others.empty()) {
        h << R"~(<div class="py-6 px-4 bg-amber-50 rounded-xl border border-amber-200/60 text-center space-y-2"><p class="text-sm font-bold text-amber-800">No Other Active Orders</p><p class="text-sm text-amber-700">There are no other active orders available to combine with this order.</p></div>)~"_h
          << R"~(<div class="pt-2 flex justify-end">)~"_h
          << Button({.Base = {.Text = "Close", .Variant = "secondary", .OnClick = CloseModal()}}) << "</div>"_h;
        // Leaves only the content lambda; writeShell still writes its closing tags. The div opened
        // for the button row is therefore already closed above.
        return;
      }

      // The form opened here spans the select, the explanation and the buttons, and is closed
      // after the submit button. The first option has an empty value and the select is required,
      // so the browser will not submit until an order is picked.
      h << "<form"_h << attr("hx-post", "/orders/combine/" + uri::SegmentEscape(t.Number)) << " class=\"space-y-6\">"_h
        << R"~(<div class="space-y-2"><label class="block text-sm font-bold text-gray-700">Select Order to Merge:</label><div class="relative">)~"_h
        << R"~(<select name="secondary_number" required class="w-full appearance-none bg-white border-2 border-gray-200 hover:border-gray-300 focus:border-blue-500 focus:ring-0 rounded-xl px-4 py-3 text-sm font-medium text-gray-800 transition-colors pr-10 cursor-pointer">)~"_h
        << R"~(<option value="" disabled selected>Select an active order to combine...</option>)~"_h;
      // The option's value is the bare order number that the request sends; name, item count and
      // price only help the user to choose.
      for (const auto& o : others) {
        h << "<option"_h << attr("value", o.Number) << ">"_h << o.Name << " (#"_h << o.Number << ") — "_h;
        writeItems(h, o.ItemCount);
        h << " — "_h << currency << o.OrderPrice << "</option>"_h;
      }
      h << R"~(</select><div class="pointer-events-none absolute inset-y-0 right-0 flex items-center pr-3 text-gray-400"><svg xmlns="http://www.w3.org/2000/svg" class="h-4 w-4 shrink-0" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M7 10l5 5 5-5"/></svg></div></div></div>)~"_h;
      h << R"~(<div class="flex gap-3 p-4 bg-blue-50 rounded-xl border border-blue-100 text-sm text-blue-800"><svg xmlns="http://www.w3.org/2000/svg" class="h-5 w-5 shrink-0" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="9.5"/><path d="M12 10.5v6"/><path d="M12 7h.01"/></svg>)~"_h
        << "<p>All photos and packages from the selected order will be merged into <strong>"_h << t.Name << " (#"_h
        << t.Number
        << ")</strong>. The total price will be recalculated, on-disk folders will be combined, and the merged order will be removed.</p></div>"_h;
      h << R"~(<div class="flex items-center justify-end gap-3 pt-3 border-t border-gray-100">)~"_h
        << Button({.Base = {.Text = "Cancel", .Variant = "secondary", .OnClick = CloseModal()}})
        << Button({.Base = {.Text = "Combine Orders", .Variant = "primary", .Icon = "combine"}, .Type = "submit"})
        << "</div></form>"_h;
    });
  };
}

// Asks for cash or card before marking an order as paid. The choice lives in the form's Alpine
// variable method, which starts empty.
Component PaymentMethodModal(OrderView o) {
  return [o = std::move(o)](Html& h) {
    writeShell(h, Shell::Payment, [&] {
      h << R"~(<h2 class="text-2xl font-black text-gray-800 tracking-tight">How Was This Paid?</h2>)~"_h
        << R"~(<p class="text-gray-500 font-medium">Select a payment method to mark order )~"_h << o.Number
        << " as paid.</p>"_h;
      // The answer replaces #process-order-page with the same element taken from the response. The
      // dialog is removed by the after-request handler only if the request succeeded, so after a
      // failure it stays open for another try.
      h << "<form"_h << attr("hx-post", "/orders/pay/" + uri::SegmentEscape(o.Number) + "?paid=1")
        << R"~( hx-target="#process-order-page" hx-select="#process-order-page" hx-swap="outerHTML")~"_h
        << attr("hx-on::after-request", "if(event.detail.successful) document.getElementById('modal').remove()")
        << R"~( class="space-y-6 pt-4 border-t border-gray-100")~"_h << attr("x-data", "{ method: '' }") << ">"_h;
      // The radio inputs are visually hidden, so the label's border and colour are what shows the
      // choice. Each :class test must use the same word as the value of its radio input.
      h << R"~(<div class="grid grid-cols-2 gap-4">)~"_h
        << R"~(<label class="flex items-center justify-center gap-2 px-4 py-3 rounded-xl border-2 cursor-pointer font-bold transition-all")~"_h
        << attr(":class",
                "method === 'cash' ? 'border-blue-500 bg-blue-50 text-blue-700' : 'border-gray-200 text-gray-500'")
        << R"~(><input type="radio" name="method" value="cash" x-model="method" class="sr-only"> Cash</label>)~"_h
        << R"~(<label class="flex items-center justify-center gap-2 px-4 py-3 rounded-xl border-2 cursor-pointer font-bold transition-all")~"_h
        << attr(":class",
                "method === 'card' ? 'border-blue-500 bg-blue-50 text-blue-700' : 'border-gray-200 text-gray-500'")
        << R"~(><input type="radio" name="method" value="card" x-model="method" class="sr-only"> Card</label>)~"_h
        << "</div>"_h;
      // Confirm stays disabled while method is empty. Its expression reads the form's state, so
      // the button must remain inside the form. Cancel has the type button, which keeps it from
      // submitting.
      h << R"~(<div class="flex items-center justify-center gap-3">)~"_h
        << Button({.Base = {.Text = "Cancel", .Variant = "outline", .Icon = "close"},
                   .Type = "button",
                   .Action = "document.getElementById('modal').remove()"})
        << Button({.Base = {.Text = "Confirm", .DisabledExpr = "method === ''"}, .Type = "submit"})
        << "</div></form>"_h;
    });
  };
}

// Shows the new version and, below it, the changes listed per entry in the order given.
Component UpdateSuccessModal(std::string version, std::vector<ChangelogView> entries) {
  return [version = std::move(version), entries = std::move(entries)](Html& h) {
    writeShell(h, Shell::Standard, [&] {
      h << R"~(<div class="w-20 h-20 bg-green-50 rounded-full flex items-center justify-center text-green-500 mx-auto border-4 border-white shadow-lg shadow-green-200/50">)~"_h
        << GetIcon("success") << "</div>"_h
        << R"~(<div class="space-y-2"><h2 class="text-2xl font-black text-gray-800 tracking-tight">Update Successful</h2><p class="text-gray-500 font-medium">Brindlow has been updated to version )~"_h
        << version << ".</p></div>"_h;
      // The whole scroll box is skipped when there are no entries, which avoids an empty bordered
      // area. Its height is capped so that a long list scrolls and the button below stays in
      // reach.
      if (!entries.empty()) {
        h << R"~(<div class="space-y-4 pt-4 border-t border-gray-100 text-left max-h-64 overflow-y-auto">)~"_h;
        for (const auto& e : entries) {
          h << R"~(<div class="space-y-2"><h3 class="text-xs font-black text-gray-400 uppercase tracking-widest">Version )~"_h
            << e.Version << R"~(</h3><ul class="space-y-1 text-sm text-gray-600">)~"_h;
          for (const auto& c : e.Changes)
            h << R"~(<li class="flex gap-2"><span class="text-green-500">&#8226;</span><span>)~"_h << c
              << "</span></li>"_h;
          h << "</ul></div>"_h;
        }
        h << "</div>"_h;
      }
      h << R"~(<div class="pt-4 border-t border-gray-100">)~"_h
        << Button({.Base = {.Text = "Got it",
                            .Variant = "primary",
                            .Icon = "check",
                            .Class = "w-full",
                            .OnClick = CloseModal()}})
        << "</div>"_h;
    });
  };
}

// Extra classes follow the fixed ones after a space; an empty extraClass leaves just a trailing
// space, which HTML ignores in a class list.
Component ModalTitle(std::string title, std::string extraClass) {
  return [title = std::move(title), extraClass = std::move(extraClass)](Html& h) {
    h << "<h4"_h << attr("class", "text-xl font-bold text-gray-800 " + extraClass) << ">"_h << title << "</h4>"_h;
  };
}

}  // namespace brl::tpl::components
