#pragma once
// The single settings row and the user accounts.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/timefmt.h"

namespace brl::models {

inline constexpr const char* kRoleAdmin = "admin";
inline constexpr const char* kRoleUser = "user";
// The LAN port when the settings hold none.
inline constexpr int kDefaultPort = 8080;

struct Settings {
  int64_t ID = 0;
  std::string LogoAdmin;
  std::string LogoPage;  // watermark image file name
  std::string MainColor;
  std::string TextColor;
  std::string DefaultLogo;      // branding image file name
  std::string DefaultLogoPage;  // folder branding image file name
  std::string NoFolderMessage;
  bool Watermark = false;
  bool ShowSetupDialog = false;
  std::string CurrencySymbol;
  int64_t CustomRefreshTimer = 60;
  bool BuyRoundEnabled = false;
  double BuyRoundPrice = 0;
  std::string BuyRoundDescription;
  int64_t ServerPort = kDefaultPort;
};

struct User {
  int64_t ID = 0;
  std::string Name;
  std::string Username;
  std::string PasswordHash;  // never serialised
  timefmt::Time LastLoggedIn;
  timefmt::Time LastLoggedOut;
  std::string Role;  // "admin" or "user"
  // Raised by every password change; a session keeps the one it signed in under.
  int64_t PasswordVersion = 0;
};

// The tablets' idle seconds: the stored timer, 60 when it is not above 0 or
// the settings could not be read.
int RefreshTimer(const std::optional<Settings>& s);

js::ordered_json ToJson(const Settings& s);  // keys = column names
js::ordered_json ToJson(const User& u);      // keys = column names, without the hash

}  // namespace brl::models
