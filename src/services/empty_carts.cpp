/*
 * Turns the tablets' idle time into a cutoff and deletes empty carts older than it, with a
 * per-object throttle between sweeps.
 */
#include "services/empty_carts.h"

#include "logging/log.h"
#include "models/settings.h"
#include "repo/order_repo.h"
#include "repo/settings_repo.h"

namespace brl::services {

int64_t IdleEmptyCartsBefore(const repo::Registry& reg, int64_t nowMillis) {
  std::optional<models::Settings> settings;
  if (reg.Settings)
    if (auto s = reg.Settings->Get()) settings = std::move(*s);
  // With a timer of 60 seconds, the 5-minute margin makes 360, so the bound is nowMillis - 360000.
  const auto idle = std::chrono::seconds(models::RefreshTimer(settings)) + kEmptyCartMargin;
  return nowMillis - std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
}

int64_t EmptyCartSweep::Run(const repo::Registry& reg, int64_t nowMillis) {
  {
    // Held only for the time check, so concurrent callers never wait on the delete.
    std::lock_guard lock(mu_);
    if (lastMillis_ != 0 && nowMillis - lastMillis_ < std::chrono::milliseconds(kEmptyCartSweepEvery).count()) return 0;
    // Set before the delete, so a failed one also waits out the interval.
    lastMillis_ = nowMillis;
  }
  auto gone = reg.Orders->DeleteIdleEmptyCarts(IdleEmptyCartsBefore(reg, nowMillis));
  if (!gone) {
    logging::L().Warn("idle empty carts could not be removed", {{"err", gone.error()}});
    return 0;
  }
  if (*gone > 0) logging::L().Info("removed idle empty carts", {{"count", *gone}});
  return *gone;
}

}  // namespace brl::services
