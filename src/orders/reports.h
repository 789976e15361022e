#pragma once
// The sales report of the back office: figures over every processed order,
// with single orders left out or put back by staff.
#include <memory>
#include <vector>

#include "common/error.h"
#include "models/analytics.h"
#include "models/order.h"
#include "repo/order_repo.h"
#include "server/deps.h"
#include "server/render.h"
#include "templates/html.h"

namespace brl::orders {

struct ReportData {
  std::vector<models::OrderData> orders;  // every processed order, newest first
  models::ReportStats stats;
};

// Reads every processed order and the settings row afresh; nothing is cached.
Result<ReportData> loadReportData(const server::Deps& d);

// The group mounted at "/reports".
http::Handler ReportRoutes(std::shared_ptr<const server::Templates> t, server::Deps d);

tpl::Component ReportsPage(std::vector<models::OrderData> orders, models::ReportStats stats);

}  // namespace brl::orders
