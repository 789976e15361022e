#include "repo/settings_repo.h"

#include <cmath>

#include "repo/scan.h"

namespace brl::repo {

using models::Settings;

SettingsRepo NewSettingsRepo(db::DB db) { return SettingsRepo(std::move(db)); }

namespace {

constexpr std::string_view kSettingsSelect =
    "SELECT id, COALESCE(logo_admin, ''), COALESCE(logo_page, ''), COALESCE(main_color, ''), COALESCE(text_color, ''), "
    "COALESCE(default_logo, ''), COALESCE(default_logo_page, ''), COALESCE(no_folder_message, ''), "
    "watermark, show_setup_dialog, COALESCE(currency_symbol, ''), COALESCE(custom_refresh_timer, 60), "
    "COALESCE(buy_round_enabled, 0), COALESCE(buy_round_price, 0.0), COALESCE(buy_round_description, ''), "
    "COALESCE(server_port, ?) FROM settings LIMIT 1";  // bound: models::kDefaultPort

constexpr std::string_view kSettingsUpdate =
    "UPDATE settings SET logo_admin = ?, logo_page = ?, main_color = ?, text_color = ?, default_logo = ?, "
    "default_logo_page = ?, no_folder_message = ?, watermark = ?, show_setup_dialog = ?, "
    "currency_symbol = ?, custom_refresh_timer = ?, buy_round_enabled = ?, buy_round_price = ?, "
    "buy_round_description = ?, server_port = ? WHERE id = ?";

Status ScanSettings(const db::Row& r, Settings& s) {
  BRL_ASSIGN_OR_RETURN(s.ID, scan::Int(r, 0));
  s.LogoAdmin = r.Text(1);
  s.LogoPage = r.Text(2);
  s.MainColor = r.Text(3);
  s.TextColor = r.Text(4);
  s.DefaultLogo = r.Text(5);
  s.DefaultLogoPage = r.Text(6);
  s.NoFolderMessage = r.Text(7);
  BRL_ASSIGN_OR_RETURN(s.Watermark, scan::Bool(r, 8));
  BRL_ASSIGN_OR_RETURN(s.ShowSetupDialog, scan::Bool(r, 9));
  s.CurrencySymbol = r.Text(10);
  BRL_ASSIGN_OR_RETURN(s.CustomRefreshTimer, scan::Int(r, 11));
  BRL_ASSIGN_OR_RETURN(s.BuyRoundEnabled, scan::Bool(r, 12));
  BRL_ASSIGN_OR_RETURN(s.BuyRoundPrice, scan::Float(r, 13));
  s.BuyRoundDescription = r.Text(14);
  BRL_ASSIGN_OR_RETURN(s.ServerPort, scan::Int(r, 15));
  return Ok();
}

db::Args SettingsArgs(const Settings& s) {
  return {s.LogoAdmin, s.LogoPage, s.MainColor, s.TextColor, s.DefaultLogo, s.DefaultLogoPage,
          s.NoFolderMessage, s.Watermark, s.ShowSetupDialog, s.CurrencySymbol, s.CustomRefreshTimer,
          s.BuyRoundEnabled, s.BuyRoundPrice, s.BuyRoundDescription, s.ServerPort, s.ID};
}

Status CheckSettings(const Settings& s) {
  if (!std::isfinite(s.BuyRoundPrice)) return Fail("buy round price is not a finite number", ErrKind::Invalid);
  return Ok();
}

}  // namespace

Result<Settings> SettingsRepo::Get() const {
  Settings s;
  BRL_TRY(DB->QueryRow(kSettingsSelect, {static_cast<int64_t>(models::kDefaultPort)}, [&](const db::Row& r) { return ScanSettings(r, s); }));
  return s;
}

Status SettingsRepo::Update(const Settings& s) const {
  BRL_TRY(CheckSettings(s));
  auto st = scan::Exec(DB, kSettingsUpdate, SettingsArgs(s));
  RefreshCache();
  return st;
}

Result<Settings> SettingsRepo::Change(const std::function<Status(Settings&)>& fn) const {
  Settings s;
  auto st = DB->Tx([&](db::Conn& c) -> Status {
    BRL_TRY(c.QueryRow(kSettingsSelect, {static_cast<int64_t>(models::kDefaultPort)}, [&](const db::Row& r) { return ScanSettings(r, s); }));
    BRL_TRY(fn(s));
    BRL_TRY(CheckSettings(s));
    BRL_TRY(c.Exec(kSettingsUpdate, SettingsArgs(s)));
    return Ok();
  });
  RefreshCache();
  if (!st) return Fail(st.error());
  return s;
}

}  // namespace brl::repo
