/*
 * Derives the application's paths from one base folder and creates the folders needed early. Both
 * start-up and later calls go through Build and differ in what a failure becomes: InitPathsAtStart
 * hands the error back, while InitPaths falls back to the computed paths. The custom images and
 * upload folders are computed but not created here.
 */
#include "config/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"
#include "logging/log.h"

namespace brl::config {

namespace {

// Stops at the first folder that fails and leaves those made before it in place. Home must be
// known, though no path is built from it.
Result<Paths> Build(const Installation& in) {
  if (in.Home.empty())
    return Fail(Error::Wrapv("cannot determine home dir", Error("$HOME is not defined", ErrKind::IO)));
  Paths p = ComputePaths(in.LocalAppData);
  if (auto s = paths::MkdirAll(p.BaseDir, 0777); !s) return Fail(Error::Wrapv("cannot create base dir", s.error()));
  if (auto s = paths::MkdirAll(p.Logs, 0777); !s) return Fail(Error::Wrapv("cannot create logs dir", s.error()));
  if (auto s = paths::MkdirAll(p.Backups, 0777); !s) return Fail(Error::Wrapv("cannot create backups dir", s.error()));
  // The tablets' gallery lists this folder: it is there before the first import.
  if (auto s = paths::MkdirAll(p.OneClickUpload, 0755); !s)
    return Fail(Error::Wrapv("cannot create imported images dir", s.error()));
  return p;
}

}  // namespace

Paths ComputePaths(std::string_view localAppData) {
  Paths p;
  // With "/data" the base is /data/brindlow/brindlow and the database
  // /data/brindlow/brindlow/app.db.
  p.BaseDir =
      localAppData.empty() ? std::string("brindlow/brindlow") : paths::Join(localAppData, "brindlow", "brindlow");
  p.DBPath = paths::Join(p.BaseDir, "app.db");
  p.OneClickUpload = paths::Join(p.BaseDir, "static", "img");
  p.CustomImages = paths::Join(p.BaseDir, "static", "custom_images");
  p.Logs = paths::Join(p.BaseDir, "logs");
  p.Backups = paths::Join(p.BaseDir, "backups");
  p.UploadTemp = paths::Join(p.BaseDir, "upload-temp");
  return p;
}

Result<Paths> InitPathsAtStart(const Installation& in) {
  auto p = Build(in);
  if (!p) logging::Print(p.error().message());
  return p;
}

Paths InitPaths(const Installation& in) {
  auto p = Build(in);
  if (p) return *p;
  // After start-up a missing folder is logged; the caller's own file
  // operation reports the real failure.
  logging::Print(p.error().message());
  return ComputePaths(in.LocalAppData);
}

}  // namespace brl::config
