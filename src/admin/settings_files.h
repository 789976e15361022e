#pragma once
// Storing the images uploaded on the settings page in the custom images folder.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/request.h"

namespace brl::admin {

// The answers to uploads refused for what was sent (each with status 400).
inline constexpr std::string_view kOnlyImages = "Only JPEG, PNG, GIF or WebP images can be uploaded";
inline constexpr std::string_view kNoImageSent = "No image file was sent: choose one and upload it again";
inline constexpr std::string_view kUploadIncomplete = "The upload did not arrive whole: please upload the image again";
inline constexpr std::string_view kImageUnreadable = "The image could not be read: the file is damaged or incomplete";

struct SaveFileHooks {
  // Called after each piece written to the temporary file with the bytes
  // written so far; an error ends the copy with it (tests).
  std::function<Status(int64_t written)> afterWrite;
};

// Stores the file of the multipart field `field` in `folder` (made first,
// 0755, with its parents) and returns the name it was stored under: one the
// program chooses, "<field>-<random>" with the extension of the format the
// bytes decoded as (".jpg", ".png", ".gif", ".webp"), never the upload's own
// name. The image is decoded whole before anything is written. The file is
// written beside the final name and renamed to it only once it is whole.
// What the sender got wrong fails with an Invalid error whose text is meant
// for them: kOnlyImages, kNoImageSent, kUploadIncomplete, kImageUnreadable,
// or the decoder's "image too large: ..."; other errors are the server's.
Result<std::string> saveSettingsFile(http::Request& r, std::string_view field, const std::string& folder,
                                     const SaveFileHooks& hooks = {});

// Whether name is the temporary file of a settings upload (".<name>.upload-<pid>-<n>").
bool IsSettingsUploadTemp(std::string_view name);
// Removes the temporary files that settings uploads cut short by a crash
// left in folder (not below it); the number removed. Logs what it did.
int RemoveSettingsUploadLeftovers(const std::string& folder);
// Removes folder/name when it is a file a settings upload stored for field
// ("<field>-<random><ext>", one path element); anything else is left.
void RemoveReplacedSettingsFile(const std::string& folder, std::string_view field, std::string_view name);

}  // namespace brl::admin
