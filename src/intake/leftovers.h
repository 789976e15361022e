#pragma once
// Start-up clean-up of the temporary files a crash left between a write and
// its rename.
#include <string>

#include "db/database.h"

namespace brl::intake {

struct LeftoverCount {
  int images = 0;       // gallery copies' temporary files
  int orders = 0;       // order folder copies'
  int folders = 0;      // folders whose entries were read
  bool walked = false;  // every folder below the two was walked, not only the recorded ones
};

// Removes the program's own temporary files (by their marker, and nothing
// else; links not followed) below the imported-images folder and the active
// event's orders location, and logs how many. Once per installation (a note
// in stateDir says it was done; never without one) the forms of earlier
// releases go too, but only where the program made the folder: the
// imported-images folder and the folders of the stored orders.
//
// With stateDir, its record of temporary places (files::NoteTempPlace) says
// where the program made temporary files since the last start: only those
// folders' own entries are read, wherever they lie. The whole walk runs
// instead when the record is missing or cut short (the first start with it, a
// failed append), when a recorded folder is gone (moved, perhaps with what it
// held), and while the earlier forms are still to go. Either way the record
// is emptied afterwards, before anything writes again.
LeftoverCount RemoveLeftoverTempFiles(const std::string& images, const db::DB& db, const std::string& stateDir = "");

// Makes the program's own folder for uploads on their way (0700) and removes
// what a killed upload left there: the "brl-upload-" files among its own
// entries, regular files only. Nothing in it outlives a run, and only this
// application folder's program writes there (one program per application
// folder), so whatever is there at start is a leftover. Returns how many went.
int RemoveUploadLeftovers(const std::string& dir);

}  // namespace brl::intake
