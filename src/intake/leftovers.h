#pragma once
// Start-up clean-up of the temporary files a crash left between a write and
// its rename.
#include <string>

#include "db/database.h"

namespace brl::intake {

struct LeftoverCount {
  int images = 0;  // gallery copies' temporary files below the imported-images folder
  int orders = 0;  // order folder copies' below the active event's orders location
};

// Removes the program's own temporary files (by their marker, and nothing
// else; links not followed) below the imported-images folder and the active
// event's orders location, and logs how many. Once per installation (a note
// in stateDir says it was done; never without one) the forms of earlier
// releases go too, but only where the program made the folder: the
// imported-images folder and the folders of the stored orders.
LeftoverCount RemoveLeftoverTempFiles(const std::string& images, const db::DB& db, const std::string& stateDir = "");

}  // namespace brl::intake
