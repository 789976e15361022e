/*
 * Picks the refresh interval to use, and writes the settings row and a user account as JSON
 * objects with their keys in a fixed order.
 */
#include "models/settings.h"

namespace brl::models {

int RefreshTimer(const std::optional<Settings>& s) {
  // The optional is tested before it is read. A stored 0 or -5 gives 60, a stored 15 gives 15.
  return s && s->CustomRefreshTimer > 0 ? static_cast<int>(s->CustomRefreshTimer) : 60;
}

js::ordered_json ToJson(const Settings& s) {
  js::ordered_json j = js::ordered_json::object();
  j["id"] = s.ID;
  j["logo_admin"] = s.LogoAdmin;
  j["logo_page"] = s.LogoPage;
  j["main_color"] = s.MainColor;
  j["text_color"] = s.TextColor;
  j["default_logo"] = s.DefaultLogo;
  j["default_logo_page"] = s.DefaultLogoPage;
  j["no_folder_message"] = s.NoFolderMessage;
  j["watermark"] = s.Watermark;
  j["show_setup_dialog"] = s.ShowSetupDialog;
  j["currency_symbol"] = s.CurrencySymbol;
  j["custom_refresh_timer"] = s.CustomRefreshTimer;
  j["buy_round_enabled"] = s.BuyRoundEnabled;
  j["buy_round_price"] = s.BuyRoundPrice;
  j["buy_round_description"] = s.BuyRoundDescription;
  j["server_port"] = s.ServerPort;
  return j;
}

// Fields are copied one by one, so a new field of User stays out of the JSON until it is added
// here. PasswordHash and PasswordVersion are left out.
js::ordered_json ToJson(const User& u) {
  js::ordered_json j = js::ordered_json::object();
  j["id"] = u.ID;
  j["name"] = u.Name;
  j["username"] = u.Username;
  j["last_logged_in"] = timefmt::FormatRFC3339(u.LastLoggedIn);
  j["last_logged_out"] = timefmt::FormatRFC3339(u.LastLoggedOut);
  j["role"] = u.Role;
  return j;
}

}  // namespace brl::models
