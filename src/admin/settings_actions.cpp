// The settings actions and image uploads of the "/settings" group.
#include <functional>

#include "admin/form_values.h"
#include "admin/pricing_dialogs.h"
#include "admin/settings_files.h"
#include "admin/settings_handlers.h"

namespace brl::admin {

namespace {

// Stored for a refresh value that is not one of the four choices; the settings page likewise marks
// 60 when the stored value is 0.
constexpr int64_t kDefaultRefreshTimer = 60;
constexpr int64_t kMinServerPort = 1024, kMaxServerPort = 65535;
constexpr const char* kInvalidPort = "Invalid port number. Port must be between 1024 and 65535.";

using Change = std::function<void(models::Settings&)>;

// Reads, changes and writes the row in one transaction; the row as written, or
// the answer already sent.
std::optional<models::Settings> ChangeSettings(const SettingsHandlers& h, http::ResponseWriter& w,
                                               const Change& change) {
  // The callback always answers Ok, so an error here comes from the repository and not from the
  // change, hence status 500.
  auto s = h.Settings->Change([&](models::Settings& s) -> Status {
    change(s);
    return Ok();
  });
  if (!s) {
    http::Error(w, s.error().message(), 500);
    return std::nullopt;
  }
  return std::move(*s);
}

// The whole-session switch is the one check box that also counts "on" and "1".
bool SwitchOn(std::string_view v) { return v == "true" || v == "on" || v == "1"; }

// "45" is kept as 45, while "20" is not one of the choices and becomes 60; the sender gets no
// error for it.
int64_t RefreshTimerValue(std::string_view v) {
  const int64_t s = IntOrZero(v);
  return (s == 15 || s == 30 || s == 45 || s == 60) ? s : kDefaultRefreshTimer;
}

// The order matters: the new file is stored first, then the row names it, and only then is the old
// file removed. A stop in between can leave an unused file, but no setting pointing at an image
// that was not stored yet.
void Upload(const SettingsHandlers& h, http::ResponseWriter& w, http::Request& r, std::string_view field,
            std::string models::Settings::*setting, std::string previewID) {
  auto name = saveSettingsFile(r, field, h.D.Paths->CustomImages);
  if (!name) {
    if (name.error().kind() == ErrKind::Invalid) return http::Error(w, name.error().message(), 400);
    return http::Error(w, name.error().message(), 500);
  }
  // Filled inside the transaction, so it is the very name this change overwrote and not one read
  // earlier that another upload may have changed since.
  std::string replaced;
  auto s = ChangeSettings(h, w, [&](models::Settings& s) {
    replaced = s.*setting;
    s.*setting = *name;
  });
  if (!s) {
    RemoveReplacedSettingsFile(h.D.Paths->CustomImages, field, *name);  // stored for nothing
    return;
  }
  // The image it replaced goes, unless another setting still shows it.
  if (replaced != *name && replaced != s->LogoPage && replaced != s->DefaultLogo && replaced != s->DefaultLogoPage)
    RemoveReplacedSettingsFile(h.D.Paths->CustomImages, field, replaced);
  h.Render(w, r, ImagePreview(std::move(previewID), *name));
}

}  // namespace

void SettingsHandlers::HandleUpdateCurrency(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  const std::string symbol = r.FormValue("currency_symbol");
  if (ChangeSettings(*this, w, [&](models::Settings& s) { s.CurrencySymbol = symbol; }))
    Render(w, r, CurrencySuccessModal(symbol));
}

void SettingsHandlers::HandleUpdateBuyRound(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  // A browser leaves an unchecked box out of the form, so a missing value has to mean off; it is
  // not an error.
  const bool enabled = SwitchOn(r.FormValue("buy_round_enabled"));
  const double price = PriceOrZero(r.FormValue("buy_round_price"));
  const std::string description = r.FormValue("buy_round_description");
  if (ChangeSettings(*this, w, [&](models::Settings& s) {
        s.BuyRoundEnabled = enabled;
        s.BuyRoundPrice = price;
        s.BuyRoundDescription = description;
      }))
    Render(w, r, BuyRoundSuccessModal());
}

void SettingsHandlers::HandleUpdateRefreshTimer(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  const int64_t seconds = RefreshTimerValue(r.FormValue("custom_refresh_timer"));
  if (ChangeSettings(*this, w, [&](models::Settings& s) { s.CustomRefreshTimer = seconds; }))
    Render(w, r, RefreshTimerSuccessModal(seconds));
}

void SettingsHandlers::HandleUpdateServerPort(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  // Unlike the refresh timer, a bad port is refused and not replaced: 1023 and 65536 get status
  // 400, while 1024 and 65535 pass. The text of kInvalidPort and the input on the settings page
  // repeat these bounds, so change them together.
  auto port = str::ParseInt(r.FormValue("server_port"));
  if (!port || *port < kMinServerPort || *port > kMaxServerPort) return http::Error(w, kInvalidPort, 400);
  if (ChangeSettings(*this, w, [&](models::Settings& s) { s.ServerPort = *port; }))
    Render(w, r, ServerPortSuccessModal(*port));
}

void SettingsHandlers::HandleUpdateMessage(W& w, R& r) const {
  if (!FormOk(w, r)) return;
  const std::string message = r.FormValue("message");
  if (!ChangeSettings(*this, w, [&](models::Settings& s) { s.NoFolderMessage = message; })) return;
  // The message form swaps nothing in, so this header makes htmx reload the page and show the new
  // message. It must be set before WriteHeader sends the headers.
  w.Header().Set("HX-Refresh", "true");
  w.WriteHeader(200);
}

void SettingsHandlers::HandleUpdateWatermark(W& w, R& r) const {
  // The field name must match the file input on the page and also becomes the stored file's
  // prefix; the last argument must match the id that the form targets.
  Upload(*this, w, r, "watermark", &models::Settings::LogoPage, "watermark-preview");
}
void SettingsHandlers::HandleUpdateBranding(W& w, R& r) const {
  Upload(*this, w, r, "branding", &models::Settings::DefaultLogo, "branding-preview");
}
void SettingsHandlers::HandleUpdateFolderBranding(W& w, R& r) const {
  Upload(*this, w, r, "folder_branding", &models::Settings::DefaultLogoPage, "folder-branding-preview");
}

}  // namespace brl::admin
