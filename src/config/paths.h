#pragma once
// The application folders under the user's local application data folder.
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/installation.h"

namespace brl::config {

struct Paths {
  std::string BaseDir;         // $LOCALAPPDATA/brindlow/brindlow
  std::string DBPath;          // BaseDir/app.db
  std::string OneClickUpload;  // BaseDir/static/img: the imported-images folder
  std::string CustomImages;    // BaseDir/static/custom_images
  std::string Logs;            // BaseDir/logs
  std::string Backups;         // BaseDir/backups
  std::string UploadTemp;      // BaseDir/upload-temp: uploads on their way to the gallery, emptied at start
};

// The paths for a LOCALAPPDATA value; relative to the working folder when it is empty.
Paths ComputePaths(std::string_view localAppData);

// Start-up's call: computes the paths and creates the base, logs and backups
// folders (0777, with parents) and the imported-images folder (0755). On
// failure the message ("cannot determine home dir: ...", "cannot create base
// dir: ...", "cannot create logs dir: ...", "cannot create backups dir: ...",
// "cannot create imported images dir: ...") has been written through the plain logger
// and is returned; start-up then ends with exit status 1.
Result<Paths> InitPathsAtStart(const Installation& in);

// Every later call: the same work, but it never fails and never ends the
// process; a folder that cannot be created is logged and the paths are
// returned all the same.
Paths InitPaths(const Installation& in);

}  // namespace brl::config
