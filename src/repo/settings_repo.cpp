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
  auto id = scan::Int(r, 0);
  if (!id) return Fail(id.error());
  s.ID = *id;
  s.LogoAdmin = r.Text(1);
  s.LogoPage = r.Text(2);
  s.MainColor = r.Text(3);
  s.TextColor = r.Text(4);
  s.DefaultLogo = r.Text(5);
  s.DefaultLogoPage = r.Text(6);
  s.NoFolderMessage = r.Text(7);
  auto wm = scan::Bool(r, 8);
  if (!wm) return Fail(wm.error());
  s.Watermark = *wm;
  auto sd = scan::Bool(r, 9);
  if (!sd) return Fail(sd.error());
  s.ShowSetupDialog = *sd;
  s.CurrencySymbol = r.Text(10);
  auto timer = scan::Int(r, 11);
  if (!timer) return Fail(timer.error());
  s.CustomRefreshTimer = *timer;
  auto br = scan::Bool(r, 12);
  if (!br) return Fail(br.error());
  s.BuyRoundEnabled = *br;
  auto bp = scan::Float(r, 13);
  if (!bp) return Fail(bp.error());
  s.BuyRoundPrice = *bp;
  s.BuyRoundDescription = r.Text(14);
  auto port = scan::Int(r, 15);
  if (!port) return Fail(port.error());
  s.ServerPort = *port;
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
  auto st = DB->QueryRow(kSettingsSelect, {static_cast<int64_t>(models::kDefaultPort)}, [&](const db::Row& r) { return ScanSettings(r, s); });
  if (!st) return Fail(st.error());
  return s;
}

Status SettingsRepo::Update(const Settings& s) const {
  if (auto c = CheckSettings(s); !c) return c;
  auto st = scan::Exec(DB, kSettingsUpdate, SettingsArgs(s));
  RefreshCache();
  return st;
}

Result<Settings> SettingsRepo::Change(const std::function<Status(Settings&)>& fn) const {
  Settings s;
  auto st = DB->Tx([&](db::Conn& c) -> Status {
    if (auto rd = c.QueryRow(kSettingsSelect, {static_cast<int64_t>(models::kDefaultPort)}, [&](const db::Row& r) { return ScanSettings(r, s); }); !rd)
      return rd;
    if (auto ch = fn(s); !ch) return ch;
    if (auto ck = CheckSettings(s); !ck) return ck;
    if (auto up = c.Exec(kSettingsUpdate, SettingsArgs(s)); !up) return Fail(up.error());
    return Ok();
  });
  RefreshCache();
  if (!st) return Fail(st.error());
  return s;
}

}  // namespace brl::repo
