#include "repo/favourites_repo.h"

#include "repo/scan.h"

namespace brl::repo {

Status FavouritesRepo::DeleteFavourite(std::string_view number) const {
  return scan::Exec(DB, "DELETE FROM order_data WHERE number = ? AND completed = 2", {number});
}

}  // namespace brl::repo
