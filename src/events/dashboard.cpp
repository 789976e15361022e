/*
 * Builds the active event's page from components: functions that take their data by value and
 * return a lambda, which writes the markup once it is handed an Html. Dashboard is the outer one;
 * it writes the notices that apply, then either a card for creating an event or the event's
 * details, and nests the smaller components in its own output. The buttons of MonitorPanel and
 * RestoreNotice post through htmx and swap the answer into an element found by id, so those ids
 * and the div nesting must stay in step.
 */
#include "events/dashboard.h"

#include <fmt/format.h>

#include "common/timefmt.h"
#include "templates/components/buttons.h"
#include "templates/components/load_csv.h"
#include "templates/components/text_box.h"
#include "templates/components/tooltip.h"
#include "templates/page_names.h"

namespace brl::events {

using namespace tpl::page_names;

namespace {

void row(Html& h, const char* label, const std::string& value) {
  h << R"~(<div class="flex gap-3 py-1"><dt class="w-40 shrink-0 text-sm font-semibold text-gray-500">)~"_h
    << std::string_view(label) << R"~(</dt><dd class="text-sm font-medium text-gray-900">)~"_h << value
    << "</dd></div>"_h;
}

// Like row, but for file paths: break-all lets a long path without spaces wrap inside the card
// instead of widening it.
void pathRow(Html& h, const char* label, const std::string& value) {
  h << R"~(<div class="flex gap-3 py-1"><dt class="w-40 shrink-0 text-sm font-semibold text-gray-500">)~"_h
    << std::string_view(label) << R"~(</dt><dd class="text-xs font-mono text-gray-700 break-all">)~"_h << value
    << "</dd></div>"_h;
}

}  // namespace

// The lambda owns the label because it runs at render time, after this call has returned. The tick
// shows that the option is set: "Disable cart" with on true is green although the cart is then
// off.
Component statusIndicator(std::string label, bool on) {
  return [label = std::move(label), on](Html& h) {
    h << R"~(<div class="flex flex-col items-center gap-2">)~"_h;
    // Both branches leave the caption's span open; the line after them writes the label and closes
    // that span and the outer div, so a new branch must leave the same two open.
    if (on)
      h << R"~(<div class="w-10 h-10 rounded-full bg-green-100 text-green-600 flex items-center justify-center"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-5 w-5" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg></div>)~"_h
        << R"~(<span class="text-xs font-bold uppercase tracking-wider text-gray-700">)~"_h;
    else
      h << R"~(<div class="w-10 h-10 rounded-full bg-red-100 text-red-600 flex items-center justify-center"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-5 w-5" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M18 6 6 18"/><path d="m6 6 12 12"/></svg></div>)~"_h
        << R"~(<span class="text-xs font-bold uppercase tracking-wider text-gray-400">)~"_h;
    h << label << "</span></div>"_h;
  };
}

// Writes the inside of the element with the id monitor-panel, not the element itself. Dashboard
// supplies that wrapper, while StartMonitor and StopMonitor answer with this component alone,
// which innerHTML puts back inside it. path is the watched folder when monitoring is true,
// otherwise the text to show in the input.
Component MonitorPanel(bool monitoring, std::string path, std::vector<std::string> messages) {
  return [monitoring, path = std::move(path), messages = std::move(messages)](Html& h) {
    h << R"~(<div class="space-y-4"><div class="flex items-center gap-2"><h2 class="text-lg font-bold text-gray-900">Monitor a folder</h2>)~"_h
      << c::Tooltip({.Text = "This will monitor a folder for new images and add them to the event. To activate it "
                             "enter the folder path and click start monitoring (e.g. C:/EventName/Images or "
                             "/Volumes/EventName/Images).",
                     .Position = "top"})
      << "</div>"_h;
    if (monitoring) {
      h << R"~(<div class="flex items-center justify-between gap-4 p-4 rounded-xl bg-green-50 border border-green-200"><div class="flex items-center gap-3 min-w-0"><div class="w-10 h-10 shrink-0 rounded-full bg-green-100 text-green-600 flex items-center justify-center animate-pulse"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" class="h-5 w-5" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6 9 17l-5-5"/></svg></div><div class="min-w-0"><h3 class="text-sm font-bold text-green-800">Monitoring Active</h3><p class="text-xs font-mono text-green-700 truncate whitespace-nowrap">)~"_h
        << path << "</p></div></div>"_h
        << c::HxButton({.Base = {.Text = "Stop Monitoring", .Variant = "destructive"},
                        .Method = "POST",
                        .URL = "/events/stop-monitor",
                        .Target = "#monitor-panel",
                        .Swap = "innerHTML"})
        << "</div></div>"_h;
      return;
    }
    // front() is undefined on an empty vector, hence the test. An empty list and an empty first
    // message both leave the box in its "default" variant.
    const std::string first = messages.empty() ? std::string() : messages.front();
    c::TextBoxProps box;
    // The name and the id serve two readers: StartMonitor reads the form value monitor_path, and
    // the start button's Include finds the box by #monitor_path. The panel has no form around the
    // box, so without the Include the typed path would not be posted.
    box.Name = "monitor_path";
    box.ID = "monitor_path";
    box.Type = "text";
    box.Value = path;
    box.Base.Placeholder = "Enter a folder path to monitor.. (C:/Users/path/to/folder)";
    box.Base.Variant = first.empty() ? "default" : "error";
    box.Base.Error = first;
    box.Base.Class = "flex-1";
    h << R"~(<div class="flex items-start gap-3">)~"_h << c::TextBox(std::move(box))
      << R"~(<div class="w-[200px] shrink-0">)~"_h
      << c::HxButton({.Base = {.Text = "Start Monitoring", .Variant = "primary", .FullWidth = true},
                      .Method = "POST",
                      .URL = "/events/monitor",
                      .Target = "#monitor-panel",
                      .Swap = "innerHTML",
                      .Include = "#monitor_path"})
      << "</div></div></div>"_h;
  };
}

// Restored picks which fields count: false uses Title and Text, true uses BackupTime, ArchivedAs
// and SetAside within fixed wording. The root div itself has the id restore-notice and the dismiss
// button swaps with outerHTML, so the answer replaces the whole notice, not just its content.
Component RestoreNotice(RestoreNoticeView n) {
  return [n = std::move(n)](Html& h) {
    if (!n.Restored) {
      h << R"~(<div id="restore-notice" class="p-4 rounded-xl bg-red-50 border border-red-200 text-red-900"><h3 class="font-bold">)~"_h
        << n.Title << "</h3>"_h;
      for (const auto& para : n.Text) h << R"~(<p class="text-sm mt-1 break-words">)~"_h << para << "</p>"_h;
    } else {
      h << R"~(<div id="restore-notice" class="p-4 rounded-xl bg-red-50 border border-red-200 text-red-900"><h3 class="font-bold">The database was restored from a backup</h3><p class="text-sm mt-1">At start-up the database was found damaged and was replaced by the backup made at <span class="font-bold font-mono">)~"_h
        << n.BackupTime
        << R"~(</span>. Orders placed after that time may be missing: check them against the order folders before the event is closed.</p><p class="text-sm mt-1">The damaged file was kept at <span class="font-mono break-all">)~"_h
        << n.ArchivedAs << "</span>.</p>"_h;
      if (!n.SetAside.empty()) {
        h << R"~(<p class="text-sm mt-1">The backups that failed their check were set aside as:</p><ul class="text-xs font-mono break-all mt-1">)~"_h;
        for (const auto& a : n.SetAside) h << "<li>"_h << a << "</li>"_h;
        h << "</ul>"_h;
      }
    }
    if (n.CanDismiss)
      h << R"~(<div class="mt-3">)~"_h
        << c::HxButton({.Base = {.Text = "Dismiss", .Variant = "secondary"},
                        .Method = "POST",
                        .URL = "/events/dismiss-restore-notice",
                        .Target = "#restore-notice",
                        .Swap = "outerHTML"})
        << "</div>"_h;
    else h << R"~(<p class="text-sm mt-1">An administrator can dismiss this notice.</p>)~"_h;
    // Ends the root div that either branch above left open, so the dismiss button or the hint lies
    // inside the notice.
    h << "</div>"_h;
  };
}

// Both notices are written before the test for an event, so they appear on a page without one too.
// The lambda is not mutable, so nested components get copies of what they need and p stays
// unchanged.
Component Dashboard(DashboardProps p) {
  return [p = std::move(p)](Html& h) {
    h << R"~(<div class="space-y-6"><h1 class="text-3xl font-black text-gray-900 tracking-tight">Current Event</h1>)~"_h;
    // Built from the port in use, not the configured one: LanAddress "studio-pc" with ActivePort
    // 8081 gives "studio-pc:8081/gallery". An empty string stands for no network address, which
    // the port notice and the address box below both test.
    const std::string tablets =
        p.LanAddress.empty() ? std::string() : fmt::format("{}:{}/gallery", p.LanAddress, p.ActivePort);
    // The advice inside has two wordings: with an address it gives the full text to type, without
    // one it can name just the new port. The div opened here is closed after either.
    if (p.PortConflict) {
      h << R"~(<div id="port-conflict-notice" class="p-4 rounded-xl bg-amber-50 border border-amber-200 text-amber-900"><h3 class="font-bold">Port Conflict Detected</h3><p class="text-sm mt-1">Configured port <span class="font-bold font-mono">)~"_h
        << p.ConfiguredPort
        << R"~(</span> is already in use by another application on your system (e.g. Darkroom). Brindlow automatically switched to port <span class="font-bold font-mono">)~"_h
        << p.ActivePort << "</span>.</p>"_h;
      // Screens still set to the configured port reach the other program, not this one.
      if (tablets.empty())
        h << R"~(<p class="text-sm mt-1">Screens set to port )~"_h << p.ConfiguredPort
          << " will not connect: once this computer has joined the tablets' network, they must use port "_h
          << p.ActivePort << ".</p>"_h;
      else
        h << R"~(<p class="text-sm mt-1">Screens set to port )~"_h << p.ConfiguredPort
          << R"~( will not connect: type <span class="font-bold font-mono">)~"_h << tablets
          << "</span> on each screen instead.</p>"_h;
      h << "</div>"_h;
    }
    if (p.Restore) h << RestoreNotice(*p.Restore);
    // Without an event the page ends here. The two closing tags end the card and the space-y-6 div
    // opened at the top, and the return keeps the code below from dereferencing an empty optional.
    // The fetched dialog is appended to the end of body, leaving this page behind it.
    if (!p.Event) {
      h << R"~(<div class="bg-white rounded-2xl border border-gray-200 shadow-sm p-12 text-center space-y-4 max-w-xl mx-auto"><h2 class="text-2xl font-bold text-gray-900">No Active Event</h2><p class="text-gray-500">Setup a new event to start importing photos and taking orders.</p>)~"_h
        << c::HxButton({.Base = {.Text = "Create Event", .Variant = "primary", .Icon = "plus", .Class = "text-center"},
                        .Method = "GET",
                        .URL = "/events/create",
                        .Target = "body",
                        .Swap = "beforeend"})
        << "</div></div>"_h;
      return;
    }
    const models::Event& e = *p.Event;
    if (tablets.empty())
      h << R"~(<div id="tablet-address" class="p-4 rounded-xl bg-amber-50 border border-amber-200 text-amber-900 text-sm"><p class="font-bold">This computer has no network address yet, so the tablets cannot connect.</p><p class="mt-1">Join the tablets' network (the venue's Wi-Fi or network cable), then reload this page to see the address to type on the tablets.</p></div>)~"_h;
    else
      h << R"~(<div id="tablet-address" class="p-4 rounded-xl bg-blue-50 border border-blue-200 text-blue-900 text-sm"><p>To connect your viewing screens type <span class="font-bold">)~"_h
        << tablets
        << R"~(</span> on the screens browser address bar</p><p class="mt-1"><span class="font-bold">Please Note:</span> This app and the viewing screens need to be on the same network for it to work.</p></div>)~"_h;

    h << R"~(<div class="bg-white rounded-2xl border border-gray-200 shadow-sm p-6 flex gap-6"><dl class="flex-1">)~"_h;
    row(h, "Event Name:", e.EventName);
    row(h, "Event Location:", e.EventLocation);
    h << R"~(<div class="flex gap-3 py-1"><dt class="w-40 shrink-0 text-sm font-semibold text-gray-500">Pricing Table:</dt><dd class="text-sm font-bold text-blue-600">)~"_h
      << (p.PricingTableName.empty() ? std::string("None Assigned") : p.PricingTableName) << "</dd></div>"_h;
    pathRow(h, "Images Location:", e.ImagesLocation);
    pathRow(h, "Orders Location:", e.OrdersLocation);
    row(h, "Start Date:", timefmt::Strftime(e.EventOpenDate, "%d-%m-%Y - %H:%M"));
    // The status is fixed text, since this part is reached only when p.Event holds an event.
    h << R"~(<div class="flex gap-3 py-1"><dt class="w-40 shrink-0 text-sm font-semibold text-gray-500">Event Status:</dt><dd class="flex items-center gap-2 text-sm font-medium text-gray-900"><span class="w-2 h-2 rounded-full bg-green-500"></span>Open</dd></div>)~"_h
      << R"~(</dl><div class="flex flex-col justify-between items-end">)~"_h
      << c::HxButton({.Base = {.Text = "Edit Event", .Variant = "primary"},
                      .Method = "GET",
                      .URL = "/events/edit/" + std::to_string(e.ID),
                      .Target = "body",
                      .Swap = "beforeend"})
      << c::HxButton({.Base = {.Text = "Close Event", .Variant = "destructive"},
                      .Method = "GET",
                      .URL = "/events/confirm-close/" + std::to_string(e.ID),
                      .Target = "body",
                      .Swap = "beforeend"})
      << "</div></div>"_h;

    h << R"~(<div class="bg-white rounded-2xl border border-gray-200 shadow-sm p-6 grid grid-cols-4 gap-4">)~"_h
      << statusIndicator("Enable Quick Find", e.Search) << statusIndicator("Add watermark", e.Watermark)
      << statusIndicator("Disable cart", e.DisableCart) << statusIndicator("Order Folders", e.OrderFolders)
      << "</div>"_h;
    // Supplies the id that the panel's buttons target. Load_CSV stands outside this div, so a swap
    // of the panel leaves it in place.
    h << R"~(<div id="monitor-panel" class="bg-white rounded-2xl border border-gray-200 shadow-sm p-6">)~"_h
      << MonitorPanel(p.Monitoring, p.MonitorPath, {}) << "</div>"_h << c::Load_CSV() << "</div>"_h;
  };
}

}  // namespace brl::events
