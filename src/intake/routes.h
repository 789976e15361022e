#pragma once
// The "/imports" group: the import library over the imported-images folder,
// the import page, and the two imports of a folder (browser upload, the
// desktop window's folder dialog) with their retry and clearing.
#include <cstdint>
#include <memory>
#include <string_view>

#include "http/handler.h"
#include "server/deps.h"
#include "server/render.h"

namespace brl::intake {

struct ImportOptions {
  // File bytes of an upload kept in memory; the rest spills to temporary files.
  int64_t uploadMemory = 200 << 20;
};

http::Handler ImportRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, ImportOptions opt = {});

// What "Retry Failed" says after a browser upload, which keeps no copies to try again.
inline constexpr std::string_view kUploadRetryNotice =
    "A browser upload keeps no copy of its photos, so they cannot be tried again from here. "
    "Please upload the files listed again.";

// The request is one of the desktop window's own (it carries the window mark).
bool isLocalRequest(const http::Request& r);
// The name (the relative path's base name) is a photo's by its extension.
bool isImageFile(std::string_view name);

}  // namespace brl::intake
