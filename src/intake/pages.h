#pragma once
// The two pages of photo intake, rendered inside the administration frame.
#include <string>
#include <vector>

#include "templates/html.h"

namespace brl::intake {

// The import library: one level of the imported-images folder (current is
// "." for the top), filtered in the browser as the operator types.
tpl::Component ImportPhotosPage(std::string current, std::vector<std::string> folders, std::vector<std::string> files);

// The import page of a target folder: the desktop folder dialog (desktop) or
// the browser's folder upload, and the live progress of the import job.
tpl::Component ImportUploadPage(std::string target, bool desktop);

}  // namespace brl::intake
