#pragma once
// The currency symbol as the settings row gives it for showing amounts.
#include <string>

#include "models/currency.h"
#include "repo/settings_repo.h"

namespace brl::repo {

// An unreadable row counts as no symbol set.
inline std::string ShownCurrency(const SettingsRepo& settings) {
  auto row = settings.Get();
  return models::ShownCurrency(row ? std::string_view(row->CurrencySymbol) : std::string_view());
}

}  // namespace brl::repo
