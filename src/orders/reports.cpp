/*
 * Serves the sales report and the switch that leaves an order out of it. Both handlers go through
 * loadReportData, which reads the orders and works out the figures in one pass, so the list and
 * the totals on a page come from the same read. The first load gets the full layout; the switch
 * stores its flag first, then answers with the report fragment alone.
 */
#include "orders/reports.h"

#include <fmt/format.h>

#include "common/strings.h"
#include "http/router.h"
#include "repo/currency.h"
#include "repo/registry.h"
#include "server/bind.h"
#include "templates/layout.h"

namespace brl::orders {

Result<ReportData> loadReportData(const server::Deps& d) {
  ReportData out;
  BRL_ASSIGN_OR_RETURN(out.orders, d.Registry->Orders->GetProcessedOrders());
  out.stats.Currency = repo::ShownCurrency(*d.Registry->Settings);  // a failed read only loses the symbol
  for (const auto& o : out.orders) {
    // An excluded order stays in the list so staff can put it back; only the figures pass it over.
    // Orders of 20, 30 and an excluded 40 give a count of 2, a total of 50 and an average of 25.
    if (o.ExcludedFromReport == 1) continue;
    out.stats.OrderCount++;
    out.stats.TotalSales += models::ParseOrderPrice(o.OrderPrice);
  }
  // With no counted orders the average is 0, which avoids a division by zero.
  out.stats.AOV = out.stats.OrderCount > 0 ? out.stats.TotalSales / static_cast<double>(out.stats.OrderCount) : 0;
  return out;
}

namespace {

struct ReportHandlers {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;

  void Page(http::ResponseWriter& w, http::Request& r) const {
    auto data = loadReportData(d);
    if (!data) {
      http::Error(w, data.error().message(), 500);
      return;
    }
    t->RenderTempl(w, r, tpl::AdminLayout("Order Reports", ReportsPage(std::move(data->orders), data->stats)));
  }

  void ToggleExclude(http::ResponseWriter& w, http::Request& r) const {
    const std::string number = r.Param("number");
    // A missing or unreadable value counts as 0, which puts the order back into the report.
    const int64_t excluded = str::ParseInt(r.QueryValue("excluded")).value_or(0);
    if (auto st = d.Registry->Orders->SetExcludedFromReport(number, excluded); !st) {
      http::Error(w, st.error().message(), 500);
      return;
    }
    auto data = loadReportData(d);
    if (!data) {
      http::Error(w, data.error().message(), 500);
      return;
    }
    t->RenderTempl(w, r, ReportsPage(std::move(data->orders), data->stats));
  }
};

}  // namespace

http::Handler ReportRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto on = server::Bind(std::make_shared<ReportHandlers>(ReportHandlers{std::move(t), std::move(d)}));
  http::Router r;
  r.Get("/", on(&ReportHandlers::Page));
  r.Post("/exclude/{number}", on(&ReportHandlers::ToggleExclude));
  return r.AsHandler();
}

}  // namespace brl::orders
