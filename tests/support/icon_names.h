#pragma once
// Every icon name the pages ask the registry for, in the order it registers
// them: the program looks icons up by name and never lists them.
#include <string>
#include <vector>

namespace brl::testing {

inline const std::vector<std::string> kIconNames = {
    "setup",  "search",        "success",     "shopping-cart", "heart",           "upload",           "settings",
    "users",  "user-plus",     "help",        "analytics",     "clipboard-check", "gallery",          "info",
    "plus",   "edit",          "trash",       "close",         "check",           "logout",           "save",
    "back",   "image-gallery", "recall-cart", "delete-modal",  "update",          "open-in-external", "buy-round",
    "combine"};

}  // namespace brl::testing
