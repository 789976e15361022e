#pragma once
// A file written whole: filled under a temporary name in its own folder,
// synced, renamed over its final name, and the folder synced. After a kill or
// a power cut the final name holds the whole new file or what it held before,
// never a part of one (a rename without the syncs is whole after a kill only).
// Nothing else gives a written file its final name (scripts/check holds it).
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::files {

// Fills the temporary file, through fd (open for writing) or by its path, for
// a writer that opens the file itself (SQLite's VACUUM INTO). Its error is
// passed on as it is, and nothing gets the final name.
using FillTemp = std::function<Status(int fd, const std::string& tempPath)>;

// Folders whose entries changed, each synced once: a handler that writes many
// files into one folder pays one folder sync, not one a file. What is still
// pending when it goes is synced then.
class FolderSyncs {
 public:
  FolderSyncs() = default;
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;
  ~FolderSyncs() { (void)Sync(); }

  void Add(const std::string& dir);
  // Syncs every folder added since the last call; the first failure, once all were tried.
  Status Sync();

 private:
  std::vector<std::string> dirs_;
};

struct WholeOptions {
  // The temporary file, in the final name's folder; "" is CopyTempName's
  // form there, new for each call of this process.
  std::string tempPath;
  // A file already at tempPath (left by a crash) is written over; otherwise
  // the temporary name must be new.
  bool overTemp = false;
  mode_t mode = 0644;
  // Where the folder's sync is kept for the caller to make once for many
  // files; none syncs the folder before WriteWhole returns.
  FolderSyncs* folders = nullptr;
};

// Errors of its own steps: "failed to write temp file: ..." (create, sync,
// close) and "failed to rename into place: ..."; the temporary file is gone
// after any failure. The folder is recorded with NoteTempPlace first.
Status WriteWhole(const std::string& dst, const FillTemp& fill, const WholeOptions& o = {});
Status WriteWhole(const std::string& dst, std::string_view bytes, const WholeOptions& o = {});
// dst made a copy of src; a failure to read src is "read <src>: ...".
Status CopyWhole(const std::string& src, const std::string& dst, const WholeOptions& o = {});

// bytes written to fd to the last one (EINTR and short writes taken care of);
// path names the file in the error.
Status WriteAllTo(int fd, std::string_view bytes, const std::string& path);

// One folder's entries made durable (after a rename into it or a removal).
Status SyncFolder(const std::string& dir);

}  // namespace brl::files
