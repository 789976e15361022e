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
#include <sqlite3.h>

#include "common/files.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/timefmt.h"
#include "common/walk.h"
#include "common/whole_file.h"
#include "logging/log.h"

namespace brl::db {

namespace {

using logging::L;
namespace fs = std::filesystem;

constexpr std::string_view kBackupPrefix = "app_backup_";
constexpr std::string_view kBackupSuffix = ".db";
// A backup being written, and a backup's copy being checked before a restore.
constexpr std::string_view kBackupTempSuffix = ".writing";
constexpr std::string_view kRestoreCopyName = "restoring-backup.brindlow-temp";
// What replaces a damaged database once the damaged set is kept under its
// archive names: the checked copy, or an empty file when there is no backup.
// Found at a start, the replacement a crash cut short is finished.
constexpr std::string_view kRestoreReadyName = "restoring-backup.ready";
// SQLite's files beside a database, none of which may meet another database.
constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};
constexpr std::string_view kRestoreNoticeFile = "restored-from-backup.json";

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

bool IsBackupName(std::string_view name) {
  return name.size() >= kBackupPrefix.size() + kBackupSuffix.size() && name.starts_with(kBackupPrefix) &&
         name.ends_with(kBackupSuffix);
}

// What a backup cut short leaves: its temporary file and SQLite's journal of it.
bool IsBackupLeftover(std::string_view name) {
  return name.starts_with(kBackupPrefix) && (name.ends_with(kBackupTempSuffix) || name.ends_with("-journal") ||
                                             name.ends_with(std::string(kBackupTempSuffix) + "-journal"));
}

// Names of the files (not folders) of dir that keep says, ascending.
Result<std::vector<std::string>> ListFiles(std::string_view dir, bool (*keep)(std::string_view)) {
  std::vector<std::string> names;
  auto walked = files::WalkTree(std::string(dir), [&](const std::string& p, bool isDir) -> Result<files::WalkStep> {
    if (p == dir) return files::WalkStep::Continue;
    if (isDir) return files::WalkStep::SkipDir;
    std::string name = paths::Base(p);
    if (keep(name)) names.push_back(std::move(name));
    return files::WalkStep::Continue;
  });
  if (!walked) return Fail(Error(fmt::format("open {}: {}", dir, walked.error().message()), ErrKind::IO));
  std::sort(names.begin(), names.end());
  return names;
}

// Names of the backups in dir (files, not folders, named app_backup_*.db), ascending.
Result<std::vector<std::string>> ListBackups(std::string_view dir) { return ListFiles(dir, IsBackupName); }

Status SyncPath(const std::string& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Fail(Errno("open", p));
  Status st = ::fsync(fd) == 0 ? Ok() : Fail(Errno("fsync", p));
  ::close(fd);
  return st;
}

void RemoveWithCompanions(const std::string& p) {
  for (const char* s : {"", "-journal", "-wal", "-shm"}) ::unlink((p + s).c_str());
}

// SQLite's quick check of the file at p, opened read-only on its own.
Status QuickCheckFile(const std::string& p) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    Error e(fmt::format("open {}: {}", p, h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)), ErrKind::Corrupt);
    sqlite3_close(h);
    return Fail(e);
  }
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(h, "PRAGMA quick_check;", -1, &st, nullptr);
  Status out = Ok();
  if (rc != SQLITE_OK) out = Fail(Error(fmt::format("quick_check: {}", sqlite3_errmsg(h)), ErrKind::Corrupt));
  while (out && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    std::string text = t ? reinterpret_cast<const char*>(t) : "";
    if (text != "ok") out = Fail(Error("integrity check failed with status: " + text, ErrKind::Corrupt));
  }
  if (out && rc != SQLITE_DONE) out = Fail(Error(fmt::format("quick_check: {}", sqlite3_errmsg(h)), ErrKind::Corrupt));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// Copies from to a new file to (never over an existing one) and syncs it.
Status CopyNew(const std::string& from, const std::string& to, std::string_view openFailed,
               std::string_view createFailed) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Error::Wrap(openFailed, Errno("open", from)));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    Error e = Errno("open", to);
    ::close(in);
    return Fail(Error::Wrap(createFailed, e));
  }
  char buf[128 * 1024];
  std::optional<Error> copyErr;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copyErr = Errno("read", from);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        copyErr = Errno("write", to);
        break;
      }
      off += w;
    }
    if (copyErr) break;
  }
  if (!copyErr && ::fsync(out) != 0) copyErr = Errno("fsync", to);
  if (::close(out) != 0 && !copyErr) copyErr = Errno("close", to);
  ::close(in);
  if (copyErr) {
    ::unlink(to.c_str());
    return Fail(Error::Wrap("failed to copy backup contents", *copyErr));
  }
  return Ok();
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

// A second name for src at dest, never over an existing file: a hard link,
// or a synced copy where the file system has none. errno is set on failure.
int KeepAs(const std::string& src, const std::string& dest) {
  if (::link(src.c_str(), dest.c_str()) == 0) return 0;
  if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return -1;
  if (Exists(dest)) {
    errno = EEXIST;
    return -1;
  }
  if (!CopyNew(src, dest, "", "")) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// The replacement made ready goes over the database: the damaged set's side
// files first (kept under their archive names), then one rename. A crash at
// any point leaves the ready file for the next start to finish with.
Status ReplaceWithReady(const std::string& dbPath, const std::function<void(std::string_view)>& step) {
  const std::string ready = paths::Join(paths::Dir(dbPath), kRestoreReadyName);
  for (const char* c : kSideFiles) {
    const std::string side = dbPath + c;
    if (::unlink(side.c_str()) != 0 && errno != ENOENT) return Fail(Errno("remove", side));
  }
  if (step) step("restore-side-files-removed");
  if (::rename(ready.c_str(), dbPath.c_str()) != 0) return Fail(Errno("rename", ready));
  (void)SyncPath(paths::Dir(dbPath), O_RDONLY | O_DIRECTORY);
  return Ok();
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

std::string BackupTempName(std::string_view finalName) {
  return std::string(finalName) + std::string(kBackupTempSuffix);
}

Status PerformBackup(Database& db, std::string_view dir) { return PerformBackup(db, dir, NowMillis()); }

Status PerformBackup(Database& db, std::string_view dirView, int64_t nowUnixMillis,
                     const std::function<void()>& afterWritten) {
  std::string dir(dirView);
  if (auto s = paths::MkdirAll(dir, 0755); !s)
    return Fail(Error::Wrap("failed to ensure backups directory", s.error()));
  // Taken once: the name and its milliseconds come from the same instant.
  std::string path = paths::Join(dir, BackupFileName(nowUnixMillis));
  // Written under a name no listing takes for a backup; only a whole,
  // synced copy gets the backup's name.
  std::string tmp = BackupTempName(path);
  RemoveWithCompanions(tmp);
  std::string quoted = str::ReplaceAll(tmp, "'", "''");
  // SQLite writes the empty temporary file by its name; it is synced, renamed
  // over a file of the same name, and the folder synced (files::WriteWhole).
  auto fill = [&](int, const std::string&) -> Status {
    if (auto r = db.Exec(fmt::format("VACUUM INTO '{}';", quoted)); !r)
      return Fail(Error::Wrap("failed to vacuum into backup file", r.error()));
    if (afterWritten) afterWritten();
    return Ok();
  };
  if (auto st = files::WriteWhole(path, fill, {.tempPath = tmp}); !st) {
    RemoveWithCompanions(tmp);
    return st;
  }
  L().Info("database backup created successfully", {{"path", path}});
  if (auto r = RotateBackups(dir, kBackupsKept); !r) L().Error("failed to rotate backups", {{"err", r.error()}});
  return Ok();
}

Status RotateBackups(std::string_view dir, int keep) {
  auto names = ListBackups(dir);
  if (!names) return Fail(Error::Wrap("failed to read backups directory", names.error()));
  // What a backup cut short left behind is no backup: it goes.
  if (auto left = ListFiles(dir, IsBackupLeftover)) {
    for (const auto& name : *left) {
      std::string full = paths::Join(dir, name);
      if (::unlink(full.c_str()) == 0) L().Info("removed unfinished backup file", {{"file", name}});
      else L().Error("failed to remove unfinished backup file", {{"file", full}, {"err", Errno("remove", full)}});
    }
  }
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

bool ArchiveCorruptDatabase(std::string_view pathView, std::string* archivedAs) {
  std::string path(pathView);
  std::string digits = StampDigits(NowMillis());
  std::vector<std::string> moved;
  bool all = true;
  for (const std::string& src : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    if (!Exists(src)) continue;
    std::string dest = src + ".corrupt." + digits;
    // A file archived in the same second is kept: the new one gets a counter.
    int rc = KeepAs(src, dest);
    for (int n = 2; rc != 0 && errno == EEXIST && n < 100; ++n) {
      dest = fmt::format("{}.corrupt.{}-{}", src, digits, n);
      rc = KeepAs(src, dest);
    }
    if (rc == 0) {
      L().Info("archived corrupt database file", {{"source", src}, {"dest", dest}});
      if (archivedAs && src == path) *archivedAs = dest;
      moved.push_back(dest);
    } else {
      L().Error("failed to archive corrupt file", {{"source", src}, {"dest", dest}, {"err", Errno("link", src)}});
      all = false;
    }
  }
  if (all) {
    (void)SyncPath(paths::Dir(path), O_RDONLY | O_DIRECTORY);
  } else {
    // Part of a set is no archive: a database without its write-ahead log is
    // another, partial database. The originals are where they were.
    for (const auto& dest : moved) {
      if (::unlink(dest.c_str()) == 0) L().Info("removed a partial archive file", {{"file", dest}});
      else L().Error("failed to remove a partial archive file", {{"file", dest}, {"err", Errno("remove", dest)}});
    }
  }
  return all;
}

Result<std::optional<SoundBackup>> PrepareSoundBackup(std::string_view pathView, std::string_view dir) {
  std::string path(pathView);
  auto names = ListBackups(dir);
  if (!names) return Fail(Error::Wrap("failed to read backups directory", names.error()));
  if (names->empty()) return std::optional<SoundBackup>();
  const std::string copy = paths::Join(paths::Dir(path), kRestoreCopyName);
  // Newest first; a backup is checked on a copy, so the check itself never
  // changes a backup, and the database is replaced only by a checked file.
  std::vector<std::string> passedOver;
  for (auto it = names->rbegin(); it != names->rend(); ++it) {
    std::string backup = paths::Join(dir, *it);
    RemoveWithCompanions(copy);
    Status ok = CopyNew(backup, copy, "failed to open backup for restore", "failed to create target file for restore");
    if (ok) ok = QuickCheckFile(copy);
    if (!ok) {
      L().Warn("backup failed its check; trying an older one", {{"backup", backup}, {"err", ok.error()}});
      RemoveWithCompanions(copy);
      passedOver.push_back(backup);
      continue;
    }
    // A read-only check writes nothing to a log; what SQLite left beside the copy is empty.
    for (const char* c : {"-journal", "-wal", "-shm"}) ::unlink((copy + c).c_str());
    return std::optional<SoundBackup>(SoundBackup{backup, copy, std::move(passedOver)});
  }
  return Fail(Error(fmt::format("no backup in {} passes its check", dir), ErrKind::Corrupt));
}

void SetAsideUnreadableBackups(const std::vector<std::string>& backups) {
  for (const auto& b : backups) {
    const std::string to = b + ".unreadable";
    if (RenameNoReplace(b, to) == 0) L().Info("set aside an unreadable backup", {{"backup", b}, {"dest", to}});
    else L().Error("failed to set aside an unreadable backup", {{"backup", b}, {"err", Errno("rename", b)}});
  }
}

Result<bool> RestoreLatestBackupForTesting(std::string_view pathView, std::string_view dir) {
  std::string path(pathView);
  // An existing file at path is not ours to overwrite (at start the damaged one was moved aside).
  if (Exists(path))
    return Fail(Error::Wrap("failed to create target file for restore",
                            Error(fmt::format("open {}: {}", path, std::strerror(EEXIST)), ErrKind::IO)));
  BRL_ASSIGN_OR_RETURN(auto sound, PrepareSoundBackup(path, dir));
  if (!sound) return false;
  if (RenameNoReplace(sound->copy, path) != 0) {
    Error e = Errno("rename", sound->copy);
    RemoveWithCompanions(sound->copy);
    return Fail(Error::Wrap("failed to create target file for restore", e));
  }
  (void)SyncPath(paths::Dir(path), O_RDONLY | O_DIRECTORY);
  L().Info("restored database from latest backup", {{"backup", sound->backup}, {"target", path}});
  SetAsideUnreadableBackups(sound->passedOver);
  return true;
}

std::string BackupTimeOfName(std::string_view name) {
  // app_backup_YYYYMMDD_HHMMSS_mmm.db
  if (!IsBackupName(name)) return "";
  std::string_view d = name.substr(kBackupPrefix.size());
  if (d.size() < 15 || d[8] != '_') return "";
  for (size_t i = 0; i < 15; ++i)
    if (i != 8 && (d[i] < '0' || d[i] > '9')) return "";
  return fmt::format("{}-{}-{} {}:{}:{}", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2), d.substr(9, 2),
                     d.substr(11, 2), d.substr(13, 2));
}

std::string RestoreNoticePath(const config::Paths& paths) { return paths::Join(paths.BaseDir, kRestoreNoticeFile); }

Status WriteRestoreNotice(const config::Paths& paths, const RestoreNotice& n) {
  js::ordered_json j = {{"backup_time", n.backupTime}, {"backup", n.backup}, {"archived_as", n.archivedAs}};
  BRL_ASSIGN_OR_RETURN(auto text, js::Dump(j));
  const std::string dst = RestoreNoticePath(paths);
  const std::string tmp = dst + ".writing";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Errno("open", tmp));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  Error err = Errno("write", tmp);
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), dst.c_str()) != 0) {
    if (ok) err = Errno("rename", tmp);
    ::unlink(tmp.c_str());
    return Fail(err);
  }
  return Ok();
}

std::optional<RestoreNotice> ReadRestoreNotice(const config::Paths& paths) {
  auto text = files::ReadFile(RestoreNoticePath(paths));
  if (!text) return std::nullopt;
  auto j = js::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  RestoreNotice n;
  n.backupTime = j.value("backup_time", "");
  n.backup = j.value("backup", "");
  n.archivedAs = j.value("archived_as", "");
  return n;
}

Status DismissRestoreNotice(const config::Paths& paths) {
  const std::string p = RestoreNoticePath(paths);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return Fail(Errno("remove", p));
  return Ok();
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
  // A restore's checked copy that a crash left is no database of ours.
  RemoveWithCompanions(paths::Join(paths::Dir(dbPath), kRestoreCopyName));
  // A replacement a crash cut short, once ready, is finished: the damaged
  // set is kept already.
  if (Exists(paths::Join(paths::Dir(dbPath), kRestoreReadyName))) {
    if (auto r = ReplaceWithReady(dbPath, nullptr); !r) {
      L().Error("failed to finish replacing the damaged database", {{"path", dbPath}, {"err", r.error()}});
      return Fail(Error::Wrap("failed to finish replacing the damaged database", r.error()));
    }
    L().Info("finished replacing the damaged database", {{"path", dbPath}});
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
    // The backup is chosen and checked before anything is moved: when none
    // passes, the damaged file stays where it is and start-up stops.
    auto sound = PrepareSoundBackup(dbPath, paths.Backups);
    if (!sound && sound.error().Is(ErrKind::Corrupt)) {
      L().Error("no backup passes its check; start-up stopped",
                {{"backups", paths.Backups}, {"database", dbPath}, {"err", sound.error()}});
      return Fail(Error(fmt::format(fmt::runtime(kNoSoundBackupMessage), dbPath, paths.Backups), ErrKind::Corrupt));
    }
    if (!sound) L().Error("failed to restore from backup", {{"err", sound.error()}});
    std::string archived;
    if (!ArchiveCorruptDatabase(dbPath, &archived)) {
      if (sound && *sound) RemoveWithCompanions((*sound)->copy);
      // Restoring over a file that is still there would destroy it.
      L().Error("damaged database could not be moved aside; not restoring over it", {{"path", dbPath}});
      return Fail(Error(fmt::format("damaged database could not be moved aside: {}", dbPath), ErrKind::IO));
    }
    if (opt.atRestoreStep) opt.atRestoreStep("restore-archived");
    // Until the ready file has its name the damaged database is where it was,
    // and the next start restores again; from then on it finishes this restore.
    const std::string ready = paths::Join(paths::Dir(dbPath), kRestoreReadyName);
    bool restored = false;
    if (sound && *sound) {
      const SoundBackup& b = **sound;
      // Kept first, so a start that finds the ready file has it already.
      RestoreNotice n{BackupTimeOfName(paths::Base(b.backup)), b.backup, archived};
      if (auto w = WriteRestoreNotice(paths, n); !w)
        L().Error("failed to keep the notice of the restore", {{"path", RestoreNoticePath(paths)}, {"err", w.error()}});
      if (::rename(b.copy.c_str(), ready.c_str()) != 0) {
        L().Error("failed to restore from backup",
                  {{"err", Error::Wrap("failed to create target file for restore", Errno("rename", b.copy))}});
        RemoveWithCompanions(b.copy);
        (void)DismissRestoreNotice(paths);
      } else {
        restored = true;
      }
    }
    if (!restored) {
      int fd = ::open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::fsync(fd) != 0) {
        Error e = Errno(fd < 0 ? "open" : "fsync", ready);
        if (fd >= 0) ::close(fd);
        ::unlink(ready.c_str());
        L().Error("failed to make a fresh database", {{"err", e}});
        return Fail(Error::Wrap("failed to make a fresh database", e));
      }
      ::close(fd);
    }
    (void)SyncPath(paths::Dir(dbPath), O_RDONLY | O_DIRECTORY);
    if (opt.atRestoreStep) opt.atRestoreStep("restore-ready");
    if (auto r = ReplaceWithReady(dbPath, opt.atRestoreStep); !r) {
      L().Error("failed to replace the damaged database", {{"path", dbPath}, {"err", r.error()}});
      return Fail(Error::Wrap("failed to replace the damaged database", r.error()));
    }
    if (restored) {
      const SoundBackup& b = **sound;
      L().Info("restored database from latest backup", {{"backup", b.backup}, {"target", dbPath}});
      SetAsideUnreadableBackups(b.passedOver);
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

  if (auto b = PerformBackup(**db, paths.Backups, NowMillis(), opt.afterBackupWritten); !b)
    L().Error("failed to perform startup backup", {{"err", b.error()}, {"freeBytes", FreeSpace(paths::Dir(dbPath))}});
  return *db;
}

}  // namespace brl::db
