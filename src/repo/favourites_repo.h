#pragma once
// Saved favourites, the order_data rows in the favourite state.
#include <string_view>

#include "common/error.h"
#include "db/database.h"

namespace brl::repo {

class FavouritesRepo {
 public:
  explicit FavouritesRepo(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Deletes the row only while it is a favourite.
  Status DeleteFavourite(std::string_view number) const;
};

}  // namespace brl::repo
