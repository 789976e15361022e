#pragma once
// Saved favourites, the order_data rows in the favourite state.
#include <string_view>

#include "common/error.h"
#include "db/database.h"

namespace brl::repo {

// Any thread, errors as in registry.h.
class FavouritesRepo {
 public:
  // Over db; opens nothing.
  explicit FavouritesRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Deletes the row only while it is a favourite.
  // Any other row, or none, changes nothing and is no error.
  Status DeleteFavourite(std::string_view number) const;
};

}  // namespace brl::repo
