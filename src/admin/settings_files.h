#pragma once
// Storing the images uploaded on the settings page in the custom images folder.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/request.h"

namespace brl::admin {

// The answer to an upload that is not one of the image kinds the pages can show.
inline constexpr std::string_view kOnlyImages = "Only JPEG, PNG, GIF or WebP images can be uploaded";

struct SaveFileHooks {
  // Called after each piece written to the temporary file with the bytes
  // written so far; an error ends the copy with it (tests).
  std::function<Status(int64_t written)> afterWrite;
};

// Stores the file of the multipart field `field` in `folder` (made first,
// 0755, with its parents) under the last element of its upload name
// (backslashes count as separators) and returns that name. The file is
// written beside the final name and renamed over it only once it is whole,
// so a failed or concurrent upload never leaves a half image under the name.
// Content that is not JPEG, PNG, GIF or WebP fails with an Invalid error
// whose text is kOnlyImages.
Result<std::string> saveSettingsFile(http::Request& r, std::string_view field, const std::string& folder,
                                     const SaveFileHooks& hooks = {});

}  // namespace brl::admin
