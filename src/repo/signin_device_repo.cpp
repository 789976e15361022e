/*
 * Keeps hashed device tokens with their account and expiry in one table. Expired rows are purged
 * only when a device is added, so the lookup filters on expiry too.
 */
#include "repo/signin_device_repo.h"

#include "repo/scan.h"

namespace brl::repo {

Status SignInDeviceRepo::Add(std::string_view tokenHash, std::string_view account, int64_t now, int64_t expiresAt,
                             size_t keep) const {
  // One transaction, so a failed step leaves the table as it was.
  return DB->Tx([&](db::Conn& c) -> Status {
    BRL_TRY(c.Exec("DELETE FROM signin_devices WHERE expires_at <= ?", {now}));
    BRL_TRY(
        c.Exec("INSERT OR REPLACE INTO signin_devices (token_hash, account, signed_in_at, expires_at) "
               "VALUES (?, ?, ?, ?)",
               {tokenHash, account, now, expiresAt}));
    // Runs after the insert so the new device counts: with keep 3 and four rows, the earliest
    // sign-in goes. Equal seconds are settled by rowid, and keep 0 removes them all.
    BRL_TRY(
        c.Exec("DELETE FROM signin_devices WHERE account = ? AND token_hash NOT IN (SELECT token_hash FROM "
               "signin_devices WHERE account = ? ORDER BY signed_in_at DESC, rowid DESC LIMIT ?)",
               {account, account, static_cast<int64_t>(keep)}));
    return Ok();
  });
}

Result<std::optional<std::string>> SignInDeviceRepo::AccountOf(std::string_view tokenHash, int64_t now) const {
  return scan::Optional<std::string>(DB, "SELECT account FROM signin_devices WHERE token_hash = ? AND expires_at > ?",
                                     {tokenHash, now}, [](const db::Row& r) { return scan::Text(r, 0); });
}

Status SignInDeviceRepo::Remove(std::string_view tokenHash) const {
  return scan::Exec(DB, "DELETE FROM signin_devices WHERE token_hash = ?", {tokenHash});
}

}  // namespace brl::repo
