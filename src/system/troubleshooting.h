#pragma once
// The static help page: categories and guide cards; nothing on it reacts.
#include <string>
#include <vector>

#include "templates/html.h"

namespace brl::system {

// One coloured tag pill; texts are matched exactly.
tpl::Component TroubleTag(std::string tag);
tpl::Component TroubleGuideItem(std::string title, std::string category, std::vector<std::string> tags,
                                bool hasSolution);
// One category entry; an icon key outside the known five draws no icon.
tpl::Component TroubleSidebarItem(std::string label, std::string iconKey, bool active);
tpl::Component Troubleshooting();

}  // namespace brl::system
