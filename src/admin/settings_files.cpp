#include "admin/settings_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/secure.h"
#include "common/walk.h"
#include "common/whole_file.h"
#include "http/multipart.h"
#include "imaging/decode.h"
#include "imaging/decode_budget.h"
#include "imaging/pipeline.h"
#include "logging/log.h"

namespace brl::admin {

namespace {

constexpr std::string_view kUploadTempMark = ".upload-";

Error Refused(std::string_view why) { return Error(std::string(why), ErrKind::Invalid); }

// The extension of the kinds the pages show, by the bytes' signature.
std::optional<std::string_view> ImageExtension(imaging::Format f) {
  using imaging::Format;
  switch (f) {
    case Format::JPEG: return ".jpg";
    case Format::PNG: return ".png";
    case Format::GIF: return ".gif";
    case Format::WebP: return ".webp";
    default: return std::nullopt;
  }
}

// The whole picture decodes (within the pixel limit and the decode budget),
// so a file that only starts like an image is not kept as one.
Status DecodesWhole(imaging::Bytes bytes) {
  imaging::DecodeReservation reservation;
  Result<imaging::Image> img = imaging::DecodeGeneric(bytes);
  if (img) return Ok();
  if (img.error().Is(ErrKind::TooLarge)) return Fail(Refused(img.error().message()));
  return Fail(Refused(kImageUnreadable));
}

Result<std::vector<uint8_t>> ReadUpload(const http::FileHeader& fh) {
  auto in = fh.Open();
  if (!in) return Fail(Error::Wrapv("failed to open upload", in.error()));
  std::vector<uint8_t> data;
  std::vector<char> buf(64 << 10);
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n) return Fail(Error::Wrapv("failed to read upload", n.error()));
    if (*n == 0) return data;
    if (data.size() + *n > static_cast<size_t>(imaging::kMaxSourceBytes))
      return Fail(Refused(fmt::format("The image is larger than {} MB", imaging::kMaxSourceBytes >> 20)));
    data.insert(data.end(), buf.data(), buf.data() + *n);
  }
}

// Writes bytes to folder/name whole (files::WriteWhole), in pieces of 64 KiB,
// through a temporary file beside it, hidden by its leading dot.
Status Store(const std::vector<uint8_t>& bytes, const std::string& folder, const std::string& name,
             const SaveFileHooks& hooks) {
  static std::atomic<uint64_t> counter{0};
  const std::string tmpPath =
      paths::Join(folder, fmt::format(".{}{}{}-{}", name, kUploadTempMark, ::getpid(), counter++));
  constexpr size_t kPiece = 64 << 10;
  auto fill = [&](int fd, const std::string& tmp) -> Status {
    for (size_t done = 0; done < bytes.size();) {
      size_t n = std::min(kPiece, bytes.size() - done);
      BRL_TRY(files::WriteAllTo(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()) + done, n), tmp));
      done += n;
      if (hooks.afterWrite) BRL_TRY(hooks.afterWrite(static_cast<int64_t>(done)));
    }
    return Ok();
  };
  return files::WriteWhole(paths::Join(folder, name), fill, {.tempPath = tmpPath});
}

}  // namespace

Result<std::string> saveSettingsFile(http::Request& r, std::string_view field, const std::string& folder,
                                     const SaveFileHooks& hooks) {
  if (auto mk = paths::MkdirAll(folder, 0755); !mk)
    return Fail(Error::Wrapv("failed to create custom images folder", mk.error()));
  // A body that is not a form or ends early is the sender's fault; a spill
  // that fails (disk full) is ours.
  if (auto p = r.ParseMultipartForm(32 << 20); !p) {
    if (p.error().Is(ErrKind::Invalid)) return Fail(Refused(kUploadIncomplete));
    return Fail(Error::Wrapv("failed to read upload form", p.error()));
  }
  auto form = r.Multipart();
  auto it = form ? form->file.find(field) : decltype(form->file.end()){};
  if (!form || it == form->file.end() || it->second.empty() || it->second.front().filename.empty())
    return Fail(Refused(kNoImageSent));

  BRL_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, ReadUpload(it->second.front()));
  auto ext = ImageExtension(imaging::DetectFormat(bytes));
  if (!ext) return Fail(Refused(kOnlyImages));
  BRL_TRY(DecodesWhole(bytes));

  // The upload's own name is never used: it could name a type the browser runs.
  BRL_ASSIGN_OR_RETURN(std::string token, secure::RandomToken(12));
  const std::string name = fmt::format("{}-{}{}", field, token, *ext);
  BRL_TRY(Store(bytes, folder, name, hooks));
  return name;
}

bool IsSettingsUploadTemp(std::string_view name) {
  return name.starts_with('.') && name.find(kUploadTempMark) != std::string_view::npos;
}

int RemoveSettingsUploadLeftovers(const std::string& folder) {
  int removed = 0;
  (void)files::WalkTree(folder, [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    if (p == folder) return files::WalkStep::Continue;
    if (isDir) return files::WalkStep::SkipDir;
    if (!IsSettingsUploadTemp(paths::Base(p))) return files::WalkStep::Continue;
    if (::unlink(p.c_str()) == 0) ++removed;
    else logging::L().Error("failed to remove leftover settings upload", {{"path", p}, {"err", std::strerror(errno)}});
    return files::WalkStep::Continue;
  });
  if (removed > 0) logging::L().Info("removed leftover settings uploads", {{"folder", folder}, {"count", removed}});
  return removed;
}

void RemoveReplacedSettingsFile(const std::string& folder, std::string_view field, std::string_view name) {
  // Only a name this program gave an upload of this field; a setting written
  // by hand or a name shared with another field is left alone.
  if (name.empty() || !name.starts_with(std::string(field) + "-") || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return;
  const std::string p = paths::Join(folder, name);
  if (::unlink(p.c_str()) == 0) logging::L().Info("removed replaced settings image", {{"path", p}});
  else if (errno != ENOENT)
    logging::L().Error("failed to remove replaced settings image", {{"path", p}, {"err", std::strerror(errno)}});
}

}  // namespace brl::admin
