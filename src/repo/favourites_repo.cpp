/*
 * Deletes a saved favourite, testing number and state in one statement so that a favourite
 * recalled meanwhile survives.
 */
#include "repo/favourites_repo.h"

#include "models/order.h"
#include "repo/scan.h"

namespace brl::repo {

Status FavouritesRepo::DeleteFavourite(std::string_view number) const {
  return scan::Exec(DB, "DELETE FROM order_data WHERE number = ? AND completed = ?",
                    {number, static_cast<int64_t>(models::StatusFavourite)});
}

}  // namespace brl::repo
