#pragma once
#include "templates/html.h"

namespace brl::tpl::components {

// The collapsible "Create Folders" panel: folder names computed in the
// browser from a CSV file, posted to /events/bulk-folders.
Component Load_CSV();

}  // namespace brl::tpl::components
