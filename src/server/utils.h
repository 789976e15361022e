#pragma once
// Small server helpers: the htmx redirect answer, clearing the
// imported-images folder, the short form of a folder path shown in the status tray.
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/handler.h"

namespace brl::server {

// 200 with "HX-Redirect" and no body: htmx loads that address as a whole page.
void HxRedirect(http::ResponseWriter& w, std::string_view to);

// Removes the folder with everything below it and makes it again, empty.
// An empty folder text does nothing. When some entry cannot be removed, the
// rest is still removed and the first error is returned; the folder is then
// not made again.
Status DeleteImportedImages(const std::string& folder);

// ".../<last>/<two>" of a folder path cleaned as a Windows path (both slash
// kinds count); a one-part path comes back as given, "" stays "".
std::string smallPath(std::string_view path);

}  // namespace brl::server
