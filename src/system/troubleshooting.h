#pragma once
// The static help page: categories and guide cards; nothing on it reacts.
#include <memory>
#include <string>
#include <vector>

#include "http/handler.h"
#include "server/render.h"
#include "templates/html.h"

namespace brl::system {

// One coloured tag pill; texts are matched exactly.
tpl::Component TroubleTag(std::string tag);
tpl::Component TroubleGuideItem(std::string title, std::string category, std::vector<std::string> tags,
                                bool hasSolution);
// One category entry; an icon key outside the known five draws no icon.
tpl::Component TroubleSidebarItem(std::string label, std::string iconKey, bool active);
tpl::Component Troubleshooting();

// GET "/troubleshooting".
http::Handler Troubleshooting(std::shared_ptr<const server::Templates> t);

}  // namespace brl::system
