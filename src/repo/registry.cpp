/*
 * Creates the set of repositories that callers share, handing the same database handle to those
 * that need one, so their writes meet at one gate.
 */
#include "repo/registry.h"

namespace brl::repo {

Registry NewRegistry(db::DB db) {
  Registry r;
  r.Orders = std::make_shared<OrderRepo>(db);
  r.Events = std::make_shared<EventRepo>(db);
  r.Settings = std::make_shared<SettingsRepo>(db);
  r.PricingTables = std::make_shared<PricingTableRepo>(db);
  r.Prices = std::make_shared<PriceRepo>(db);
  r.Collages = std::make_shared<CollageRepo>(db);
  r.Users = std::make_shared<UserRepo>(db);
  // Takes no handle because it reads the file system.
  r.Gallery = std::make_shared<GalleryRepo>();
  r.Favourites = std::make_shared<FavouritesRepo>(db);
  r.PhotographerPrefixes = std::make_shared<PhotographerPrefixRepo>(db);
  r.ImportEvents = std::make_shared<ImportEventRepo>(db);
  r.SignInDevices = std::make_shared<SignInDeviceRepo>(db);
  return r;
}

}  // namespace brl::repo
