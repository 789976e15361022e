#include "db/lifecycle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/strings.h"
#include "common/timefmt.h"
#include "logging/log.h"

namespace brl::db {

namespace {

using logging::L;
namespace fs = std::filesystem;

constexpr std::string_view kBackupPrefix = "app_backup_";
constexpr std::string_view kBackupSuffix = ".db";

Error Errno(std::string_view op, std::string_view path, int err = errno) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)), ErrKind::IO);
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "YYYYMMDD_HHMMSS" in the local zone.
std::string StampDigits(int64_t unixMillis) {
  return timefmt::Strftime(timefmt::Time::UnixMilli(unixMillis).Local(), "%Y%m%d_%H%M%S");
}

// Names of the backups in dir (files, not folders, named app_backup_*.db), ascending.
Result<std::vector<std::string>> ListBackups(std::string_view dir) {
  std::error_code ec;
  fs::directory_iterator it(std::string(dir), ec);
  if (ec) return Fail(Error(fmt::format("open {}: {}", dir, ec.message()), ErrKind::IO));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(Error(fmt::format("readdir {}: {}", dir, ec.message()), ErrKind::IO));
    std::string name = it->path().filename().string();
    std::error_code dec;
    if (it->is_directory(dec)) continue;
    if (name.size() >= kBackupPrefix.size() + kBackupSuffix.size() && name.starts_with(kBackupPrefix) &&
        name.ends_with(kBackupSuffix))
      names.push_back(std::move(name));
  }
  if (ec) return Fail(Error(fmt::format("readdir {}: {}", dir, ec.message()), ErrKind::IO));
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// rename that never replaces an existing file.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot refuse to replace; check first instead.
  if (Exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

Result<DB> OpenHandle(const std::string& path) {
  Database::Options o;
  o.maxOpen = 25;
  o.maxIdle = 10;
  auto db = Database::Open(path, o);
  if (!db) return Fail("failed to create database handle");
  return db;
}

}  // namespace

std::string BackupFileName(int64_t unixMillis) {
  int64_t ms = unixMillis % 1000;
  if (ms < 0) ms += 1000;
  return fmt::format("{}{}_{:03}{}", kBackupPrefix, StampDigits(unixMillis), ms, kBackupSuffix);
}

Status CheckIntegrity(Database& db) {
  bool ours = false;
  auto s = db.Query("PRAGMA quick_check;", {}, [&](const Row& row) -> Status {
    if (row.Columns() < 1) {
      ours = true;
      return Fail("failed to read quick_check result: no column", ErrKind::Corrupt);
    }
    std::string status = row.Text(0);
    if (status != "ok") {
      ours = true;
      return Fail(fmt::format("integrity check failed with status: {}", status), ErrKind::Corrupt);
    }
    return Ok();
  });
  if (!s && !ours) return Fail(Error::Wrap("failed to run quick_check", s.error()));
  return s;
}

Status PerformBackup(Database& db, std::string_view dir) { return PerformBackup(db, dir, NowMillis()); }

Status PerformBackup(Database& db, std::string_view dirView, int64_t nowUnixMillis) {
  std::string dir(dirView);
  if (auto s = paths::MkdirAll(dir, 0755); !s)
    return Fail(Error::Wrap("failed to ensure backups directory", s.error()));
  // Taken once: the name and its milliseconds come from the same instant.
  std::string path = paths::Join(dir, BackupFileName(nowUnixMillis));
  ::unlink(path.c_str());
  std::string quoted = str::ReplaceAll(path, "'", "''");
  if (auto r = db.Exec(fmt::format("VACUUM INTO '{}';", quoted)); !r)
    return Fail(Error::Wrap("failed to vacuum into backup file", r.error()));
  L().Info("database backup created successfully", {{"path", path}});
  if (auto r = RotateBackups(dir, kBackupsKept); !r) L().Error("failed to rotate backups", {{"err", r.error()}});
  return Ok();
}

Status RotateBackups(std::string_view dir, int keep) {
  auto names = ListBackups(dir);
  if (!names) return Fail(Error::Wrap("failed to read backups directory", names.error()));
  if (keep < 0) keep = 0;
  if (names->size() <= static_cast<size_t>(keep)) return Ok();
  size_t drop = names->size() - static_cast<size_t>(keep);
  for (size_t i = 0; i < drop; ++i) {
    const std::string& name = (*names)[i];
    std::string full = paths::Join(dir, name);
    if (::unlink(full.c_str()) == 0) {
      L().Info("pruned old database backup", {{"file", name}});
    } else {
      L().Error("failed to remove old backup", {{"file", full}, {"err", Errno("remove", full)}});
    }
  }
  return Ok();
}

bool ArchiveCorruptDatabase(std::string_view pathView) {
  std::string path(pathView);
  std::string digits = StampDigits(NowMillis());
  std::vector<std::pair<std::string, std::string>> moved;
  bool all = true;
  for (const std::string& src : {path, path + "-wal", path + "-shm"}) {
    if (!Exists(src)) continue;
    std::string dest = src + ".corrupt." + digits;
    // A file archived in the same second is kept: the new one gets a counter.
    int rc = RenameNoReplace(src, dest);
    for (int n = 2; rc != 0 && errno == EEXIST && n < 100; ++n) {
      dest = fmt::format("{}.corrupt.{}-{}", src, digits, n);
      rc = RenameNoReplace(src, dest);
    }
    if (rc == 0) {
      L().Info("archived corrupt database file", {{"source", src}, {"dest", dest}});
      moved.emplace_back(src, dest);
    } else {
      L().Error("failed to archive corrupt file", {{"source", src}, {"dest", dest}, {"err", Errno("rename", src)}});
      all = false;
    }
  }
  if (!all) {
    // A database separated from its write-ahead log would open as a new,
    // partial database at the next start; put the moved files back so the
    // damaged set stays together.
    for (const auto& [src, dest] : moved) {
      if (RenameNoReplace(dest, src) == 0) {
        L().Info("moved archived database file back", {{"source", dest}, {"dest", src}});
      } else {
        L().Error("failed to move archived database file back",
                  {{"source", dest}, {"dest", src}, {"err", Errno("rename", dest)}});
      }
    }
  }
  return all;
}

Result<bool> RestoreLatestBackup(std::string_view pathView, std::string_view dir) {
  std::string path(pathView);
  auto names = ListBackups(dir);
  if (!names) return Fail(Error::Wrap("failed to read backups directory", names.error()));
  if (names->empty()) return false;
  std::string backup = paths::Join(dir, names->back());

  int in = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Error::Wrap("failed to open backup for restore", Errno("open", backup)));
  // O_EXCL: the damaged file was moved aside; anything there now is not ours to overwrite.
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    Error e = Errno("open", path);
    ::close(in);
    return Fail(Error::Wrap("failed to create target file for restore", e));
  }
  char buf[128 * 1024];
  std::optional<Error> copyErr;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copyErr = Errno("read", backup);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        copyErr = Errno("write", path);
        break;
      }
      off += w;
    }
    if (copyErr) break;
  }
  if (!copyErr && ::fsync(out) != 0) copyErr = Errno("fsync", path);
  if (::close(out) != 0 && !copyErr) copyErr = Errno("close", path);
  ::close(in);
  if (copyErr) {
    // A partial copy would look like a damaged database; the backup itself is untouched.
    ::unlink(path.c_str());
    return Fail(Error::Wrap("failed to copy backup contents", *copyErr));
  }
  L().Info("restored database from latest backup", {{"backup", backup}, {"target", path}});
  return true;
}

int64_t FreeSpace(std::string_view dir) {
  struct statvfs st {};
  if (::statvfs(std::string(dir).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

Status CheckpointWAL(Database* db) {
  if (!db) return Ok();
  // SQLite answers busy at once while the background copy runs, so try again
  // for a moment; a reader still in the log keeps it busy, which is a failure.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int64_t busy = 0;
    auto s = db->Query("PRAGMA wal_checkpoint(TRUNCATE);", {}, [&](const Row& r) {
      busy = r.Int(0);
      return Ok();
    });
    if (!s) return Fail(Error::Wrap("failed to checkpoint WAL", s.error()));
    if (busy == 0) break;
    if (std::chrono::steady_clock::now() >= until) return Fail("failed to checkpoint WAL: the log is still in use");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  L().Info("database WAL checkpoint completed (TRUNCATE)");
  return Ok();
}

Result<DB> Init(const config::Paths& paths, const InitOptions& opt) {
  const std::string& dbPath = paths.DBPath;
  if (auto s = paths::MkdirAll(paths::Dir(dbPath), 0755); !s) {
    L().Error("failed to create database directory", {{"err", s.error()}});
    return Fail(Error::Wrap("failed to create database directory", s.error()));
  }
  auto db = OpenHandle(dbPath);
  if (!db) {
    L().Error("failed to open SQLite database", {{"err", db.error()}});
    return Fail(Error::Wrap("failed to open SQLite database", db.error()));
  }

  if (auto ic = CheckIntegrity(**db); !ic) {
    // Busy or locked is another process at work on a sound file: moving it
    // aside would throw away everything written since the last backup.
    if (ic.error().Is(ErrKind::Busy)) {
      L().Error(std::string(kDatabaseLockedMessage), {{"err", ic.error()}});
      (*db)->Close();
      return Fail(Error::Wrap(kDatabaseLockedMessage, ic.error()));
    }
    // Recovery is for real damage only; a file that cannot be opened or read
    // for another reason (a folder in its place, an I/O error) is left as it is.
    if (!ic.error().Is(ErrKind::Corrupt)) {
      L().Error(std::string(kIntegrityCheckFailedToRun), {{"err", ic.error()}});
      (*db)->Close();
      return Fail(Error::Wrap(kIntegrityCheckFailedToRun, ic.error()));
    }
    L().Error("database integrity check failed; attempting recovery", {{"err", ic.error()}});
    (*db)->Close();
    db->reset();
    if (!ArchiveCorruptDatabase(dbPath)) {
      // Restoring over a file that is still there would destroy it.
      L().Error("damaged database could not be moved aside; not restoring over it", {{"path", dbPath}});
      return Fail(Error(fmt::format("damaged database could not be moved aside: {}", dbPath), ErrKind::IO));
    }
    bool restored = false;
    if (auto r = RestoreLatestBackup(dbPath, paths.Backups); !r) {
      L().Error("failed to restore from backup", {{"err", r.error()}});
    } else {
      restored = *r;
    }
    if (restored) {
      L().Info("successfully restored database from backup; re-opening");
    } else {
      L().Warn("no existing backup found; creating fresh database");
    }
    db = OpenHandle(dbPath);
    if (!db) {
      L().Error("failed to reopen SQLite database after recovery", {{"err", db.error()}});
      return Fail(Error::Wrap("failed to reopen SQLite database after recovery", db.error()));
    }
  }

  (void)(*db)->Query("SELECT name FROM sqlite_master WHERE type='table';", {}, [](const Row& row) {
    if (!row.IsNull(0)) L().Info("found table", {{"name", row.Text(0)}});
    return Ok();
  });
  L().Info("sqlite initialized", {{"path", dbPath}});

  MigrateOptions mo = opt.migrate;
  if (mo.baseDir.empty()) mo.baseDir = paths.BaseDir;
  BRL_TRY(RunMigrations(**db, mo));

  if (auto b = PerformBackup(**db, paths.Backups); !b)
    L().Error("failed to perform startup backup", {{"err", b.error()}, {"freeBytes", FreeSpace(paths::Dir(dbPath))}});
  return *db;
}

}  // namespace brl::db
