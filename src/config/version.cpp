/*
 * Turns version texts into three numbers, compares them, and holds the release notes as a built-in
 * list. The comparison works on the parsed numbers, so the first part that differs decides.
 * Parsing has no failure result: a malformed text still compares, with 0 for what cannot be read.
 */
#include "config/version.h"

#include "common/strings.h"

namespace brl::config {

// " v2.1.1 " gives {2, 1, 1}, and "2.1.x" gives {2, 1, 0}, the same as "2.1.0".
std::tuple<int64_t, int64_t, int64_t> parseVersion(std::string_view v) {
  v = str::TrimView(v);
  // Looked for after the trimming, so blanks before the "v" do not hide it. A capital "V" stays
  // and makes the major part 0.
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  auto parts = str::SplitN(v, ".", 3);
  // Starts at zeros so that missing pieces count 0: "3" gives {3, 0, 0}.
  int64_t n[3] = {0, 0, 0};
  // A piece that is no integer counts 0.
  for (size_t i = 0; i < parts.size() && i < 3; ++i) n[i] = str::ParseInt(parts[i]).value_or(0);
  return {n[0], n[1], n[2]};
}

// 2.10.0 is newer than 2.9.9, which a comparison of the texts would get wrong. "2.1" and "2.1.0"
// are equal, so neither is newer than the other.
bool IsNewerVersion(std::string_view a, std::string_view b) { return parseVersion(a) > parseVersion(b); }

// The list is built at the first call, once even when several threads make it, and lives until the
// process ends, so callers may keep the reference. A new release goes in at the top, and the
// default of BRINDLOW_VERSION has to move with it to keep the first entry equal to AppVersion.
const std::vector<ChangelogEntry>& Changelog() {
  // Adjacent literals join into one text: a change split over two lines takes its comma after the
  // last piece, and a comma left out between two changes would merge them.
  static const std::vector<ChangelogEntry> kLog = {
      {"2.1.1",
       "5th Sep 2026",
       {
           "ADDED: Helpful hints and descriptions to all pages in the app.",
           "ADDED: Sidebar counters for the open carts and favourites pages.",
           "ADDED: Breadcrumbs to the gallery page to allow users to navigate back to the root directory.",
           "IMPROVED: Import speed has been significantly improved.",
           "IMPROVED: The language in the galleries to make it clearer when in favourites mode.",
           "FIXED: A bug where the monitoring folder feature would not initialise properly if the button was clicked "
           "before a folder path was given.",
           "FIXED: A bug when recalling the favourites it should redirect to the gallery, it now loads the favourites",
           "REMOVED: Upsell and Package Selection from the create event dialog.",
       }},
      {"2.1.0",
       "2nd Sep 2026",
       {
           "ADDED: Filters and Search functionality to the Past Events page",
           "ADDED: A Buy All feature on the gallery page, this allows a customer to instantly add all their images to "
           "the cart from a single folder.",
           "ADDED: The ability to toggle the Buy All feature on or off in settings.",
           "FIXED: An issue when sendin open carts to the orders page would feel like the UI had frozen. It will now "
           "show a loading state",
           "FIXED: An issue where the UI would lock up when importing a large batch of images.",
       }},
      {"2.0.6",
       "29th Aug 2026",
       {
           "ADDED: A custom refresh timer for gallery refresh, in Settings > Device Settings > Gallery Refresh Timer",
           "ADDED: branding and message to the empty gallery to inform the customer that no photos have been "
           "received yet",
       }},
      {"2.0.5",
       "22nd Aug 2026",
       {
           "FIXED: a bug where portrait images were displayed in landscape mode in the galleries",
           "FIXED: A bug on windows where images would show as broken in nested folders. ",
       }},
      {"2.0.4",
       "22nd Aug 2026",
       {
           "ADDED: user role filtering to the sidebar.",
           "ADDED: A past events page where you can view the analytics of past events to see stats on each event and "
           "photographer.",
       }},
      {"2.0.3",
       "21st Aug 2026",
       {
           "FIXED: a bug where you couldn't remove a collage on the process page.",
           "ADDED: user role filtering to the sidebar.",
       }},
      {"2.0.2",
       "19th Aug 2026",
       {
           "ADDED: a self-update process for Windows.",
           "The bottom tray now shows the running app version instead of \"Brindlow Engine\".",
           "ADDED: the ability track payment methods when processing orders.",
           "ADDED: a payment method chart in Analytics to see how payments were taken in cash vs card.",
           "ADDED: a collage selection tool to the cart and process order pages to allow customers to select multiple "
           "images for a collage.",
           "ADDED: photographer stats on the Analytics page.",
           "UI enhancements and bug fixes.",
       }},
      {"2.0.1",
       "8th Aug 2026",
       {
           "ADDED: a self-update process for Windows.",
           "FIXED: a bug where images priced outside the pricing table's quantity range would be set to £0.00.",
           "FIXED: an issue on touch devices where clicks wouldn't register.",
           "The tray now shows the running app version instead of \"Brindlow Engine\".",
       }},
  };
  return kLog;
}

}  // namespace brl::config
