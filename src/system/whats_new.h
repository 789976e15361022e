#pragma once
// The release-notes page.
#include <vector>

#include "config/version.h"
#include "templates/html.h"

namespace brl::system {

// One card per entry in the given order; one "No release notes yet." card for none.
tpl::Component WhatsNew(std::vector<config::ChangelogEntry> entries);
}  // namespace brl::system
