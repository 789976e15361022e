#pragma once
// The currency symbol as the settings row gives it for showing amounts.
#include <string>

#include "models/currency.h"
#include "repo/settings_repo.h"

namespace brl::repo {

// An unreadable row shows the default symbol.
// Never fails; any thread (one read of the settings row).
inline std::string ShownCurrency(const SettingsRepo& settings) {
  auto row = settings.Get();
  return models::ShownCurrency(row ? std::optional<std::string_view>(row->CurrencySymbol) : std::nullopt);
}

}  // namespace brl::repo
