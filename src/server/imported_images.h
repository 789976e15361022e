#pragma once
// Clearing the imported-images folder.
#include <string>

#include "common/error.h"

namespace brl::server {

// Removes the folder with everything below it and makes it again, empty.
// An empty folder text does nothing. When some entry cannot be removed, the
// rest is still removed and the first error is returned; the folder is then
// not made again.
Status DeleteImportedImagesForTesting(const std::string& folder);

}  // namespace brl::server
