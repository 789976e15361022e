#include "common/walk.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/paths.h"

namespace brl::files {

namespace fs = std::filesystem;

namespace {

Error FsError(const std::error_code& ec) { return Error(ec.message(), ErrKind::IO); }

// True when the walk was told to stop.
Result<bool> WalkDir(const std::string& dir, const std::string& realRoot, const WalkVisit& visit,
                     const WalkError& onError) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (onError) onError(dir, FsError(ec));
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec && onError) onError(dir, FsError(ec));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string p = dir == "/" ? "/" + name : dir + "/" + name;
    auto st = fs::symlink_status(p, ec);
    if (ec) {
      if (onError) onError(p, FsError(ec));
      continue;
    }
    bool isDir = fs::is_directory(st);
    if (fs::is_symlink(st)) {
      // Links to folders are never followed; a linked file must stay inside.
      auto target = fs::status(p, ec);
      if (ec || !fs::is_regular_file(target)) continue;
      if (paths::RealInside(realRoot, p).where != paths::Held::Inside) continue;
    } else if (!isDir && !fs::is_regular_file(st)) {
      continue;
    }
    BRL_ASSIGN_OR_RETURN(auto step, visit(p, isDir));
    if (step == WalkStep::Stop) return true;
    if (isDir && step == WalkStep::Continue) {
      BRL_ASSIGN_OR_RETURN(bool stopped, WalkDir(p, realRoot, visit, onError));
      if (stopped) return true;
    }
  }
  return false;
}

}  // namespace

Status WalkTree(const std::string& root, const WalkVisit& visit, const WalkError& onError) {
  std::string r = paths::Clean(root);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(r, ec))) {
    Error e = ec ? FsError(ec) : Error("not a folder: " + r, ErrKind::NotFound);
    if (onError) onError(r, e);
    return Fail(e);
  }
  std::string real = paths::RealInside(r, r).real;
  BRL_ASSIGN_OR_RETURN(auto step, visit(r, true));
  if (step != WalkStep::Continue) return Ok();
  BRL_TRY(WalkDir(r, real.empty() ? r : real, visit, onError));
  return Ok();
}

}  // namespace brl::files
