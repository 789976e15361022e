#pragma once
// The staff's "View Favourites" page and its cards.
#include <string>
#include <vector>

#include "models/order.h"
#include "templates/html.h"

namespace brl::customer {

// "favourite-" and the number, bytes outside [A-Za-z0-9_-] written as "_XX"
// so that any number makes a valid id and selector.
std::string FavouriteCardID(std::string_view number);

tpl::Component FavouritesPage(std::vector<models::OrderData> favourites, std::string folder);
tpl::Component FavouriteCard(bool oob, models::OrderData favourite);
tpl::Component FavouriteCardsOOB(std::vector<models::OrderData> favourites);

}  // namespace brl::customer
