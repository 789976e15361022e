#pragma once
// The Past Events page: the event history with search, year and month filters.
#include <cstdint>
#include <string>
#include <vector>

#include "models/currency.h"
#include "models/event.h"
#include "templates/html.h"

namespace brl::events {

struct PastEventsProps {
  std::vector<models::Event> Events;
  std::vector<int64_t> Years;
  int64_t SelectedYear = 0;   // 0: all
  int64_t SelectedMonth = 0;  // 0: all
  std::string SearchQuery;
  std::string Currency = models::kDefaultCurrency;  // written before every total
};

tpl::Component PastEventsTable(std::vector<models::Event> events, bool filtered,
                               std::string currency = models::kDefaultCurrency);
tpl::Component PastEventsPage(PastEventsProps p);

}  // namespace brl::events
