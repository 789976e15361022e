#pragma once
// The pages that show an event's analytics, and the photographer prefix panel.
#include <cstdint>
#include <string>
#include <vector>

#include "models/analytics.h"
#include "models/event.h"
#include "models/photographer.h"
#include "templates/components/script.h"
#include "templates/html.h"

namespace brl::events {

// The Event Analytics page of the active event (or of all events).
tpl::Component AnalyticsPage(models::AnalyticsData a);
// One event's analytics, past or active.
tpl::Component EventDetailsPage(models::Event e, models::AnalyticsData a);
// A titled donut with its legend; "No data yet" without entries.
tpl::Component AnalyticsDonutChart(std::string title, std::vector<models::ChartEntry> entries, std::string chartID);
// Hands a data island to a chart builder of analytics-charts.js once the
// builder and the chart library are there. A fixed definition; the ids travel as JSON.
tpl::components::Script chartInitScript(std::string_view builder, std::string_view dataID, std::string_view canvasID);
tpl::Component PhotographerPrefixPanel(int64_t eventID, std::vector<models::PhotographerPrefix> prefixes,
                                       std::vector<std::string> names);

}  // namespace brl::events
