#pragma once
// The Setup / Closedown page of the active event and its folder-monitor panel.
#include <optional>
#include <string>
#include <vector>

#include "models/event.h"
#include "models/settings.h"
#include "templates/html.h"

namespace brl::events {

// A damaged database replaced at start-up, told on the dashboard until an
// administrator dismisses it: by a backup, or by an empty database when no
// backup could be used.
struct RestoreNoticeView {
  std::string BackupTime;  // the backup's local time
  std::string ArchivedAs;  // where the damaged database was kept
  bool CanDismiss = false;
  bool Restored = true;
  std::string Title;                  // when not restored
  std::vector<std::string> Text;      // paragraphs, when not restored
  std::vector<std::string> SetAside;  // backups set aside as unreadable, when restored
};

struct DashboardProps {
  bool PortConflict = false;
  int ConfiguredPort = models::kDefaultPort;
  int ActivePort = models::kDefaultPort;
  std::optional<models::Event> Event;
  std::string LanAddress;        // where the tablets reach this computer; "" when it has no network address
  std::string PricingTableName;  // empty: "None Assigned"
  bool Monitoring = false;
  std::string MonitorPath;
  std::optional<RestoreNoticeView> Restore;
};

tpl::Component Dashboard(DashboardProps p);
tpl::Component RestoreNotice(RestoreNoticeView n);
// One option of the event shown as on or off.
tpl::Component statusIndicator(std::string label, bool on);
// Only the first message is shown.
tpl::Component MonitorPanel(bool monitoring, std::string path, std::vector<std::string> messages);

}  // namespace brl::events
