#pragma once
// What a test program syncs, renames and removes, in order, while a SyncTrace
// lives. Linked into a test program (the object library sync_trace), its
// fsync, fdatasync, rename, renameat, renameat2, unlink and remove stand in
// front of the C library's: a program's own definition wins over a shared
// library's, also under the sanitizers, so no preload is needed. Each call is
// recorded with the real path it acts on (a synced descriptor's through
// /proc/self/fd) and passed on.
#include <string>
#include <vector>

namespace brl::testing {

struct SyncEvent {
  enum Kind { Sync, Rename, Remove } kind;
  std::string path;  // the file synced, removed or renamed from
  std::string to;    // a rename's new name
};

class SyncTrace {
 public:
  SyncTrace();  // one at a time
  ~SyncTrace();
  SyncTrace(const SyncTrace&) = delete;
  SyncTrace& operator=(const SyncTrace&) = delete;

  std::vector<SyncEvent> Events() const;
  // "" when path got its name by a rename from a file that was synced before
  // the rename (and after its last write would be: no rename in between), and
  // its folder was synced after it; else what was missing. path may be
  // relative to nothing: give it as the test names it, it is made real.
  std::string WholeWhenNamed(const std::string& path) const;
  // The place of the first event of kind on path (its real form), or -1;
  // after is where to start looking.
  long Find(SyncEvent::Kind kind, const std::string& path, long after = -1) const;
  // The place of the last rename onto path, or -1.
  long LastRenameOnto(const std::string& path) const;
  // A path in its real form (its folder resolved; the name as given).
  static std::string Real(const std::string& path);
};

}  // namespace brl::testing
