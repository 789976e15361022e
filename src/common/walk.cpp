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
  // Each entry's type as the listing gave it (readdir's own): a folder of
  // thousands of photos costs no stat per photo; only a link, or an entry of
  // a type the file system did not say, is looked at.
  struct Found {
    std::string name;
    fs::file_type type = fs::file_type::none;
    std::error_code err;
  };
  std::vector<Found> found;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (onError) onError(dir, FsError(ec));
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    Found f{it->path().filename().string()};
    // The entry's cached type answers these; only an unknown one is looked up.
    if (it->is_symlink(f.err)) f.type = fs::file_type::symlink;
    else if (!f.err && it->is_directory(f.err)) f.type = fs::file_type::directory;
    else if (!f.err && it->is_regular_file(f.err)) f.type = fs::file_type::regular;
    else if (!f.err) f.type = fs::file_type::unknown;
    found.push_back(std::move(f));
  }
  if (ec && onError) onError(dir, FsError(ec));
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  for (const auto& f : found) {
    const std::string& name = f.name;
    std::string p = dir == "/" ? "/" + name : dir + "/" + name;
    if (f.err) {
      if (onError) onError(p, FsError(f.err));
      continue;
    }
    bool isDir = f.type == fs::file_type::directory;
    if (f.type == fs::file_type::symlink) {
      // Links to folders are never followed; a linked file must stay inside.
      auto target = fs::status(p, ec);
      if (ec || !fs::is_regular_file(target)) continue;
      if (paths::RealInside(realRoot, p).where != paths::Held::Inside) continue;
    } else if (!isDir && f.type != fs::file_type::regular) {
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
