#pragma once
// The "User Accounts" page and its dialogs.
#include <string>
#include <vector>

#include "common/timefmt.h"
#include "models/settings.h"
#include "templates/html.h"

namespace brl::admin {

tpl::Component UsersPage(std::vector<models::User> users);
// Create (ID 0) or edit one account.
tpl::Component UserModal(models::User user);
tpl::Component DeleteUserModal(models::User user);

// "05-03-2025 - 14:07" in the time's own zone; `ifZero` for the zero time.
std::string AccountTime(const timefmt::Time& t, std::string_view ifZero);

}  // namespace brl::admin
