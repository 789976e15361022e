#pragma once
// The release-notes page.
#include <memory>
#include <vector>

#include "config/version.h"
#include "http/handler.h"
#include "server/render.h"
#include "templates/html.h"

namespace brl::system {

// One card per entry in the given order; one "No release notes yet." card for none.
tpl::Component WhatsNew(std::vector<config::ChangelogEntry> entries);
// GET "/whatsnew": the built-in changelog.
http::Handler WhatsNew(std::shared_ptr<const server::Templates> t);

}  // namespace brl::system
