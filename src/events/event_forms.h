#pragma once
// The dialogs of the event lifecycle: create or edit, close, bulk folder
// result and delete. Each is one overlay with the id "modal".
#include <optional>
#include <string>
#include <vector>

#include "models/event.h"
#include "models/pricing.h"
#include "templates/html.h"

namespace brl::events {

// No event: the create dialog; an event: its edit dialog.
tpl::Component EventModal(const std::optional<models::Event>& event, std::vector<models::PricingTable> tables);
// One switch row of the event dialog (a check box sending "true").
tpl::Component toggleItem(std::string label, std::string description, std::string name, bool on);
tpl::Component CloseEventModal(const models::Event& event);
tpl::Component BulkSuccessModal(int64_t count, std::string basePath);
tpl::Component DeleteEventModal(const models::Event& event);

}  // namespace brl::events
