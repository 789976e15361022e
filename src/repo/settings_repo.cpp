/*
 * Reads and writes the application's settings as one database row. Reading matches columns to
 * fields by name, and writing builds the UPDATE from a list of column and value pairs, so neither
 * depends on column positions. Update writes the settings it is given, while Change reads, edits
 * and writes them inside one transaction. Both check the values first and refresh the cache after
 * the write attempt.
 */
#include "repo/settings_repo.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "repo/scan.h"

namespace brl::repo {

using models::Settings;

namespace {

// Each column under its own name, so the row is read by name.
constexpr std::string_view kSettingsSelect =
    "SELECT id, COALESCE(logo_admin, '') AS logo_admin, COALESCE(logo_page, '') AS logo_page, "
    "COALESCE(main_color, '') AS main_color, COALESCE(text_color, '') AS text_color, "
    "COALESCE(default_logo, '') AS default_logo, COALESCE(default_logo_page, '') AS default_logo_page, "
    "COALESCE(no_folder_message, '') AS no_folder_message, watermark, show_setup_dialog, "
    "COALESCE(currency_symbol, '') AS currency_symbol, COALESCE(custom_refresh_timer, 60) AS custom_refresh_timer, "
    "COALESCE(buy_round_enabled, 0) AS buy_round_enabled, COALESCE(buy_round_price, 0.0) AS buy_round_price, "
    "COALESCE(buy_round_description, '') AS buy_round_description, "
    "COALESCE(server_port, ?) AS server_port FROM settings LIMIT 1";  // bound: models::kDefaultPort

// Fills s column by column, so after an error s is partly filled and callers must drop it. A
// column name not listed here is ignored without error.
Status ScanSettings(const db::Row& r, Settings& s) {
  for (int c = 0; c < r.Columns(); ++c) {
    const std::string_view name = r.ColumnName(c);
    // The value read into f, or the column's conversion error.
    auto read = [&](auto& f, auto reader) -> Status {
      BRL_ASSIGN_OR_RETURN(f, reader(r, c));
      return Ok();
    };
    Status st = Ok();
    // Text columns can use r.Text directly because the SELECT replaces their NULLs. watermark and
    // show_setup_dialog have no COALESCE, so a NULL there fails the read.
    if (name == "id") st = read(s.ID, scan::Int);
    else if (name == "logo_admin") s.LogoAdmin = r.Text(c);
    else if (name == "logo_page") s.LogoPage = r.Text(c);
    else if (name == "main_color") s.MainColor = r.Text(c);
    else if (name == "text_color") s.TextColor = r.Text(c);
    else if (name == "default_logo") s.DefaultLogo = r.Text(c);
    else if (name == "default_logo_page") s.DefaultLogoPage = r.Text(c);
    else if (name == "no_folder_message") s.NoFolderMessage = r.Text(c);
    else if (name == "watermark") st = read(s.Watermark, scan::Bool);
    else if (name == "show_setup_dialog") st = read(s.ShowSetupDialog, scan::Bool);
    else if (name == "currency_symbol") s.CurrencySymbol = r.Text(c);
    else if (name == "custom_refresh_timer") st = read(s.CustomRefreshTimer, scan::Int);
    else if (name == "buy_round_enabled") st = read(s.BuyRoundEnabled, scan::Bool);
    else if (name == "buy_round_price") st = read(s.BuyRoundPrice, scan::Float);
    else if (name == "buy_round_description") s.BuyRoundDescription = r.Text(c);
    else if (name == "server_port") st = read(s.ServerPort, scan::Int);
    // The lambda's early return leaves only the lambda; this check is what stops the scan at a bad
    // column.
    BRL_TRY(st);
  }
  return Ok();
}

// Each written column beside its value, so no column can take its neighbour's.
std::vector<std::pair<std::string_view, db::Value>> SettingsColumns(const Settings& s) {
  // The id is missing because it picks the row and isn't written. A new setting needs an entry
  // here, in kSettingsSelect and in ScanSettings.
  return {
      {"logo_admin", s.LogoAdmin},
      {"logo_page", s.LogoPage},
      {"main_color", s.MainColor},
      {"text_color", s.TextColor},
      {"default_logo", s.DefaultLogo},
      {"default_logo_page", s.DefaultLogoPage},
      {"no_folder_message", s.NoFolderMessage},
      {"watermark", s.Watermark},
      {"show_setup_dialog", s.ShowSetupDialog},
      {"currency_symbol", s.CurrencySymbol},
      {"custom_refresh_timer", s.CustomRefreshTimer},
      {"buy_round_enabled", s.BuyRoundEnabled},
      {"buy_round_price", s.BuyRoundPrice},
      {"buy_round_description", s.BuyRoundDescription},
      {"server_port", s.ServerPort},
  };
}

// The UPDATE of the row and its arguments, written from the named columns.
std::pair<std::string, db::Args> SettingsUpdate(const Settings& s) {
  std::string sql = "UPDATE settings SET ";
  db::Args args;
  // The pairs are a temporary that lives until the loop ends, so their values can be moved out.
  for (auto& [column, value] : SettingsColumns(s)) {
    // args is empty just for the first column, which gives "SET logo_admin = ?, logo_page = ?"
    // with no leading comma.
    if (!args.empty()) sql += ", ";
    sql.append(column).append(" = ?");
    args.push_back(std::move(value));
  }
  sql += " WHERE id = ?";
  // Must come last, since its placeholder does: 15 columns and then the id make 16 arguments.
  args.push_back(s.ID);
  return {std::move(sql), std::move(args)};
}

Status CheckSettings(const Settings& s) {
  // SQLite turns a NaN into NULL, which the SELECT would quietly read back as 0.0.
  if (!std::isfinite(s.BuyRoundPrice)) return Fail("buy round price is not a finite number", ErrKind::Invalid);
  return Ok();
}

}  // namespace

Result<Settings> SettingsRepo::Get() const {
  Settings s;
  // The one argument fills the placeholder in COALESCE(server_port, ?), so a row without a port
  // reads as the default port.
  BRL_TRY(DB->QueryRow(kSettingsSelect, {static_cast<int64_t>(models::kDefaultPort)},
                       [&](const db::Row& r) { return ScanSettings(r, s); }));
  return s;
}

Status SettingsRepo::Update(const Settings& s) const {
  BRL_TRY(CheckSettings(s));
  auto [sql, args] = SettingsUpdate(s);
  // The result is held back so that the cache is refreshed after a failed write too. An ID that
  // matches no row changes nothing and still returns Ok.
  auto st = scan::Exec(DB, sql, args);
  RefreshCache();
  return st;
}

Result<Settings> SettingsRepo::Change(const std::function<Status(Settings&)>& fn) const {
  Settings s;
  auto st = DB->Tx([&](db::Conn& c) -> Status {
    BRL_TRY(c.QueryRow(kSettingsSelect, {static_cast<int64_t>(models::kDefaultPort)},
                       [&](const db::Row& r) { return ScanSettings(r, s); }));
    BRL_TRY(fn(s));
    // Checked after fn, since fn may have set the price; a failure here ends the transaction
    // before the write.
    BRL_TRY(CheckSettings(s));
    // The WHERE takes s.ID as fn leaves it, so fn must not change the ID.
    auto [sql, args] = SettingsUpdate(s);
    BRL_TRY(c.Exec(sql, args));
    return Ok();
  });
  // Called once Tx has returned, so the refresh comes after the commit and not in the middle of
  // the transaction.
  RefreshCache();
  if (!st) return Fail(st.error());
  return s;
}

}  // namespace brl::repo
