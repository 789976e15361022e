#include "orders/reports.h"

#include <charconv>

#include <fmt/format.h>

#include "http/router.h"
#include "repo/currency.h"
#include "templates/layout.h"

namespace brl::orders {

Result<ReportData> loadReportData(const server::Deps& d) {
  repo::OrderRepo orders(d.DB);
  ReportData out;
  BRL_ASSIGN_OR_RETURN(out.orders, orders.GetProcessedOrders());
  out.stats.Currency = repo::ShownCurrency(repo::SettingsRepo(d.DB));  // a failed read only loses the symbol
  for (const auto& o : out.orders) {
    if (o.ExcludedFromReport == 1) continue;
    out.stats.OrderCount++;
    out.stats.TotalSales += models::ParseOrderPrice(o.OrderPrice);
  }
  out.stats.AOV = out.stats.OrderCount > 0 ? out.stats.TotalSales / static_cast<double>(out.stats.OrderCount) : 0;
  return out;
}

http::Handler Reports(server::Deps d, std::shared_ptr<const server::Templates> t) {
  return [d = std::move(d), t = std::move(t)](http::ResponseWriter& w, http::Request& r) {
    auto data = loadReportData(d);
    if (!data) {
      http::Error(w, data.error().message(), 500);
      return;
    }
    t->RenderTempl(w, r, tpl::AdminLayout("Order Reports", ReportsPage(std::move(data->orders), data->stats)));
  };
}

namespace {

// A missing or unreadable value is 0; any other integer is stored as it comes.
int64_t ExcludedValue(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

http::Handler HandleToggleExcludeFromReport(std::shared_ptr<repo::OrderRepo> orders, server::Deps d,
                                            std::shared_ptr<const server::Templates> t) {
  return [orders = std::move(orders), d = std::move(d), t = std::move(t)](http::ResponseWriter& w,
                                                                          http::Request& r) {
    const std::string number = r.Param("number");
    if (auto st = orders->SetExcludedFromReport(number, ExcludedValue(r.QueryValue("excluded"))); !st) {
      http::Error(w, st.error().message(), 500);
      return;
    }
    auto data = loadReportData(d);
    if (!data) {
      http::Error(w, data.error().message(), 500);
      return;
    }
    t->RenderTempl(w, r, ReportsPage(std::move(data->orders), data->stats));
  };
}

http::Handler ReportRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  http::Router r;
  r.Get("/", Reports(d, t));
  r.Post("/exclude/{number}", HandleToggleExcludeFromReport(std::make_shared<repo::OrderRepo>(d.DB), d, t));
  return r.AsHandler();
}

}  // namespace brl::orders
