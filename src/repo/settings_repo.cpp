#include "repo/settings_repo.h"

#include <cmath>

#include "common/timefmt.h"
#include "repo/scan.h"

namespace brl::repo {

using models::Settings;
using models::User;

namespace {

constexpr std::string_view kUserColumns =
    "SELECT id, name, username, password_hash, last_logged_in, last_logged_out, role FROM users";

Result<User> ScanUser(const db::Row& r) {
  User u;
  auto id = scan::Int(r, 0);
  if (!id) return Fail(id.error());
  u.ID = *id;
  std::string* texts[] = {&u.Name, &u.Username, &u.PasswordHash};
  for (int i = 0; i < 3; ++i) {
    auto t = scan::Text(r, 1 + i);
    if (!t) return Fail(t.error());
    *texts[i] = std::move(*t);
  }
  // A NULL time fails the read; a text that is no time reads as the zero time.
  auto in = scan::Time(r, 4, scan::TimeRule::NullFails);
  if (!in) return Fail(in.error());
  u.LastLoggedIn = *in;
  auto out = scan::Time(r, 5, scan::TimeRule::NullFails);
  if (!out) return Fail(out.error());
  u.LastLoggedOut = *out;
  auto role = scan::Text(r, 6);
  if (!role) return Fail(role.error());
  u.Role = std::move(*role);
  return u;
}

Result<std::optional<User>> OneUser(const db::DB& db, std::string_view clause, const db::Args& args) {
  std::optional<User> out;
  auto st = db->QueryRow(std::string(kUserColumns) + std::string(clause), args, [&](const db::Row& r) -> Status {
    auto u = ScanUser(r);
    if (!u) return Fail(u.error());
    out = std::move(*u);
    return Ok();
  });
  if (!st) {
    if (IsNotFound(st.error())) return std::optional<User>{};
    return Fail(st.error());
  }
  return out;
}

}  // namespace

SettingsRepo NewSettingsRepo(db::DB db) { return SettingsRepo(std::move(db)); }

Result<Settings> SettingsRepo::Get() const {
  Settings s;
  auto st = DB->QueryRow(
      "SELECT id, COALESCE(logo_admin, ''), COALESCE(logo_page, ''), COALESCE(main_color, ''), COALESCE(text_color, ''), "
      "COALESCE(default_logo, ''), COALESCE(default_logo_page, ''), COALESCE(no_folder_message, ''), "
      "watermark, show_setup_dialog, COALESCE(currency_symbol, ''), COALESCE(custom_refresh_timer, 60), "
      "COALESCE(buy_round_enabled, 0), COALESCE(buy_round_price, 0.0), COALESCE(buy_round_description, ''), "
      "COALESCE(server_port, 8080) FROM settings LIMIT 1",
      {}, [&](const db::Row& r) -> Status {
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
      });
  if (!st) return Fail(st.error());
  return s;
}

Status SettingsRepo::Update(const Settings& s) const {
  if (!std::isfinite(s.BuyRoundPrice)) return Fail("buy round price is not a finite number", ErrKind::Invalid);
  auto st = scan::Exec(DB,
                 "UPDATE settings SET logo_admin = ?, logo_page = ?, main_color = ?, text_color = ?, default_logo = ?, "
                 "default_logo_page = ?, no_folder_message = ?, watermark = ?, show_setup_dialog = ?, "
                 "currency_symbol = ?, custom_refresh_timer = ?, buy_round_enabled = ?, buy_round_price = ?, "
                 "buy_round_description = ?, server_port = ? WHERE id = ?",
                 {s.LogoAdmin, s.LogoPage, s.MainColor, s.TextColor, s.DefaultLogo, s.DefaultLogoPage,
                  s.NoFolderMessage, s.Watermark, s.ShowSetupDialog, s.CurrencySymbol, s.CustomRefreshTimer,
                  s.BuyRoundEnabled, s.BuyRoundPrice, s.BuyRoundDescription, s.ServerPort, s.ID});
  RefreshCache();
  return st;
}

Status UserRepo::Create(const User& u) const {
  return scan::Exec(DB,
              "INSERT INTO users (name, username, password_hash, last_logged_in, last_logged_out, role) VALUES (?, ?, "
              "?, ?, ?, ?)",
              {u.Name, u.Username, u.PasswordHash, timefmt::FormatStored(u.LastLoggedIn),
               timefmt::FormatStored(u.LastLoggedOut), u.Role});
}

Status UserRepo::Update(const User& u) const {
  return scan::Exec(DB, "UPDATE users SET name = ?, username = ?, role = ? WHERE id = ?", {u.Name, u.Username, u.Role, u.ID});
}

Status UserRepo::UpdatePassword(int64_t id, std::string_view hash) const {
  return scan::Exec(DB, "UPDATE users SET password_hash = ? WHERE id = ?", {hash, id});
}

Status UserRepo::Delete(int64_t id) const { return scan::Exec(DB, "DELETE FROM users WHERE id = ?", {id}); }

Result<std::vector<User>> UserRepo::GetAll() const {
  std::vector<User> out;
  auto st = DB->Query(std::string(kUserColumns), {}, [&](const db::Row& r) -> Status {
    auto u = ScanUser(r);
    if (!u) return Fail(u.error());
    out.push_back(std::move(*u));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<std::optional<User>> UserRepo::GetByID(int64_t id) const { return OneUser(DB, " WHERE id = ?", {id}); }

Result<std::optional<User>> UserRepo::GetByUsername(std::string_view username) const {
  return OneUser(DB, " WHERE username = ?", {username});
}

Status UserRepo::UpdateLoginTime(std::string_view username) const {
  return scan::Exec(DB, "UPDATE users SET last_logged_in = ? WHERE username = ?",
              {timefmt::FormatStored(timefmt::Time::Now()), username});
}

}  // namespace brl::repo
