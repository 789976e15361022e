#pragma once
// One instance of every repository over the shared database handle.
#include <memory>

#include "db/database.h"
#include "repo/event_repo.h"
#include "repo/favourites_repo.h"
#include "repo/gallery_repo.h"
#include "repo/order_repo.h"
#include "repo/photographer_repo.h"
#include "repo/pricing_repo.h"
#include "repo/settings_repo.h"
#include "repo/signin_device_repo.h"
#include "repo/user_repo.h"

namespace brl::repo {

// The repositories' shared contract: every method may be called from any
// thread at once and blocks on the database only. Reads take a pooled
// connection; writes queue at the handle's write gate (up to its 10 s busy
// timeout). Each fails as db::Database's calls do: Busy past that timeout,
// Corrupt for a damaged file, Closed once the handle is closed, Other for the
// rest (a UNIQUE column given a taken value, a full disk); a stored value that
// does not read as its column's type fails with scan's Invalid conversion error.
// GalleryRepo alone reads the file system instead.
struct Registry {
  std::shared_ptr<OrderRepo> Orders;
  std::shared_ptr<EventRepo> Events;
  std::shared_ptr<SettingsRepo> Settings;
  std::shared_ptr<PricingTableRepo> PricingTables;
  std::shared_ptr<PriceRepo> Prices;
  std::shared_ptr<CollageRepo> Collages;
  std::shared_ptr<UserRepo> Users;
  std::shared_ptr<GalleryRepo> Gallery;
  std::shared_ptr<FavouritesRepo> Favourites;
  std::shared_ptr<PhotographerPrefixRepo> PhotographerPrefixes;
  std::shared_ptr<ImportEventRepo> ImportEvents;
  std::shared_ptr<SignInDeviceRepo> SignInDevices;
};

// Builds each repository over db, in the order above.
Registry NewRegistry(db::DB db);

}  // namespace brl::repo
