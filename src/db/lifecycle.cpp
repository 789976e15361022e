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

// "file:" URI of p opened read-only and immutable: nothing is written beside
// it (no journal, no shared memory), so a check needs no room and never
// changes what it checks.
std::string ImmutableURI(const std::string& p) {
  std::string u = "file:";
  for (char c : p) {
    if (c == '%') u += "%25";
    else if (c == '?') u += "%3f";
    else if (c == '#') u += "%23";
    else u += c;
  }
  return u + "?immutable=1";
}

// SQLite's own word that a file is damaged, as against a failure to read it.
bool SaysDamaged(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

// A read-only handle on the file at p, closed with it.
struct ReadOnly {
  sqlite3* h = nullptr;
  int rc = SQLITE_OK;
  explicit ReadOnly(const std::string& p) {
    rc = sqlite3_open_v2(ImmutableURI(p).c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  }
  ~ReadOnly() { sqlite3_close(h); }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  std::string Message() const { return h ? sqlite3_errmsg(h) : sqlite3_errstr(rc); }
  // The first column of the first row of sql as an integer, none when it cannot be read.
  std::optional<int64_t> Int(const char* sql) const {
    if (rc != SQLITE_OK) return std::nullopt;
    sqlite3_stmt* st = nullptr;
    std::optional<int64_t> out;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_type(st, 0) == SQLITE_INTEGER)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
  }
};

constexpr char kSQLiteMagic[] = "SQLite format 3";  // with its NUL, the header's first 16 bytes

// Whether the file at p begins as a database does; errno is set when it could not be read.
enum class Header { Valid, Empty, Invalid, Unreadable };
Header HeaderOf(const std::string& p) {
  // Never waits on a FIFO in a backup's place.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Header::Unreadable;
  char b[16];
  ssize_t n;
  do n = ::read(fd, b, sizeof b);
  while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  errno = err;
  if (n < 0) return Header::Unreadable;
  if (n == 0) return Header::Empty;
  return n == 16 && std::memcmp(b, kSQLiteMagic, 16) == 0 ? Header::Valid : Header::Invalid;
}

}  // namespace

BackupCheck CheckBackup(const std::string& p) {
  auto notChecked = [](std::string why) { return BackupCheck{BackupState::NotChecked, std::move(why)}; };
  auto damaged = [](std::string why) { return BackupCheck{BackupState::Damaged, std::move(why)}; };
  switch (HeaderOf(p)) {
    case Header::Unreadable: return notChecked(fmt::format("open {}: {}", p, std::strerror(errno)));
    case Header::Empty: return damaged("the file is empty");
    case Header::Invalid: return damaged("the file has no database header");
    case Header::Valid: break;
  }
  ReadOnly db(p);
  if (db.rc != SQLITE_OK) {
    std::string why = fmt::format("open {}: {}", p, db.Message());
    return SaysDamaged(db.rc) ? damaged(why) : notChecked(why);
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db.h, "PRAGMA quick_check;", -1, &st, nullptr);
  BackupCheck out{BackupState::Sound, ""};
  if (rc != SQLITE_OK) {
    std::string why = "quick_check: " + db.Message();
    out = SaysDamaged(rc) ? damaged(why) : notChecked(why);
  }
  while (out.state == BackupState::Sound && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    std::string text = t ? reinterpret_cast<const char*>(t) : "";
    if (text != "ok") out = damaged("integrity check failed with status: " + text);
  }
  if (out.state == BackupState::Sound && rc != SQLITE_DONE) {
    std::string why = "quick_check: " + db.Message();
    out = SaysDamaged(rc) ? damaged(why) : notChecked(why);
  }
  sqlite3_finalize(st);
  return out;
}

bool HoldsData(const std::string& p) {
  ReadOnly db(p);
  return db.Int("SELECT EXISTS (SELECT 1 FROM events) OR EXISTS (SELECT 1 FROM order_data)").value_or(0) == 1;
}

namespace {

// The tablets' port as the settings row of the database at p holds it; none
// when it cannot be read.
std::optional<int> PortIn(const std::string& p) {
  ReadOnly db(p);
  auto port = db.Int("SELECT server_port FROM settings ORDER BY id LIMIT 1");
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

// Copies from to a new file to (never over an existing one) and syncs it.
// failedErrno, when given, gets the errno of a failure.
Status CopyNew(const std::string& from, const std::string& to, std::string_view openFailed,
               std::string_view createFailed, int* failedErrno = nullptr) {
  auto failed = [&](Error e) {
    if (failedErrno) *failedErrno = errno;
    return Fail(std::move(e));
  };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(Error::Wrap(openFailed, Errno("open", from)));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    Error e = Errno("open", to);
    int err = errno;
    ::close(in);
    errno = err;
    return failed(Error::Wrap(createFailed, e));
  }
  char buf[128 * 1024];
  std::optional<Error> copyErr;
  int copyErrno = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copyErrno = errno;
      copyErr = Errno("read", from);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        copyErrno = w < 0 ? errno : ENOSPC;
        copyErr = Errno("write", to, copyErrno);
        break;
      }
      off += w;
    }
    if (copyErr) break;
  }
  if (!copyErr && ::fsync(out) != 0) {
    copyErrno = errno;
    copyErr = Errno("fsync", to);
  }
  if (::close(out) != 0 && !copyErr) {
    copyErrno = errno;
    copyErr = Errno("close", to);
  }
  ::close(in);
  if (copyErr) {
    ::unlink(to.c_str());
    if (failedErrno) *failedErrno = copyErrno;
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

namespace {

// What a backup cut short left behind is no backup: it goes.
void RemoveBackupLeftovers(const std::string& dir) {
  auto left = ListFiles(dir, IsBackupLeftover);
  if (!left) return;
  for (const auto& name : *left) {
    std::string full = paths::Join(dir, name);
    if (::unlink(full.c_str()) == 0) L().Info("removed unfinished backup file", {{"file", name}});
    else L().Error("failed to remove unfinished backup file", {{"file", full}, {"err", Errno("remove", full)}});
  }
}

constexpr std::string_view kSetAsideSuffix = ".unreadable";

bool IsSetAsideName(std::string_view name) {
  return name.ends_with(kSetAsideSuffix) && IsBackupName(name.substr(0, name.size() - kSetAsideSuffix.size()));
}

}  // namespace

Status RotateBackups(std::string_view dirView, int keep) {
  std::string dir(dirView);
  auto names = ListBackups(dir);
  if (!names) return Fail(Error::Wrap("failed to read backups directory", names.error()));
  RemoveBackupLeftovers(dir);
  if (keep < 0) keep = 0;
  if (names->size() <= static_cast<size_t>(keep)) return Ok();
  size_t drop = names->size() - static_cast<size_t>(keep);
  // Backups of an empty database (a start on a file that lost its data) never
  // push out the newest one that holds events or orders.
  std::optional<size_t> spared;
  for (size_t i = names->size(); i-- > 0;) {
    if (!HoldsData(paths::Join(dir, (*names)[i]))) continue;
    if (i < drop) spared = i;
    break;
  }
  for (size_t i = 0; i < drop; ++i) {
    const std::string& name = (*names)[i];
    if (spared == i) {
      L().Info("kept the newest backup that holds events or orders", {{"file", name}});
      continue;
    }
    std::string full = paths::Join(dir, name);
    if (::unlink(full.c_str()) == 0) {
      L().Info("pruned old database backup", {{"file", name}});
    } else {
      L().Error("failed to remove old backup", {{"file", full}, {"err", Errno("remove", full)}});
    }
  }
  return Ok();
}

void PruneSetAsideBackups(std::string_view dirView, int keep, const std::vector<std::string>& named) {
  std::string dir(dirView);
  auto aside = ListFiles(dir, IsSetAsideName);
  auto whole = ListBackups(dir);
  if (!aside || !whole) return;
  for (const auto& name : *aside) {
    const std::string full = paths::Join(dir, name);
    if (std::find(named.begin(), named.end(), full) != named.end()) continue;
    const std::string was = name.substr(0, name.size() - kSetAsideSuffix.size());
    const auto newer = whole->end() - std::upper_bound(whole->begin(), whole->end(), was);
    if (newer < keep) continue;
    if (::unlink(full.c_str()) == 0) L().Info("removed a backup set aside as unreadable", {{"file", name}});
    else
      L().Error("failed to remove a backup set aside as unreadable", {{"file", full}, {"err", Errno("remove", full)}});
  }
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

BackupChoice ChooseBackup(std::string_view dir) {
  BackupChoice c;
  auto names = ListBackups(dir);
  if (!names) {
    c.listFailed = true;
    c.why = names.error().message();
    return c;
  }
  // Newest first, each checked where it lies: the check needs no room and
  // changes nothing, and only the check's own verdict counts a backup damaged.
  for (auto it = names->rbegin(); it != names->rend(); ++it) {
    std::string backup = paths::Join(dir, *it);
    BackupCheck check = CheckBackup(backup);
    if (check.state == BackupState::Sound) {
      c.backup = std::move(backup);
      return c;
    }
    if (check.state == BackupState::NotChecked) {
      L().Error("a backup could not be checked; no older one is restored over it",
                {{"backup", backup}, {"err", check.why}});
      c.notChecked = std::move(backup);
      c.why = std::move(check.why);
      return c;
    }
    L().Warn("backup failed its check; trying an older one", {{"backup", backup}, {"err", check.why}});
    c.damaged.push_back(std::move(backup));
  }
  return c;
}

std::vector<std::string> SetAsideUnreadableBackups(const std::vector<std::string>& backups) {
  std::vector<std::string> out;
  for (const auto& b : backups) {
    const std::string to = b + std::string(kSetAsideSuffix);
    if (RenameNoReplace(b, to) == 0) {
      L().Info("set aside an unreadable backup", {{"backup", b}, {"dest", to}});
      out.push_back(to);
    } else {
      L().Error("failed to set aside an unreadable backup", {{"backup", b}, {"err", Errno("rename", b)}});
    }
  }
  return out;
}

namespace {

// Copies a backup to a new file for the restore. Empty on success, else why
// not, in plain words; noRoom is set when the disk has no room for it.
std::string CopyForRestore(const std::string& backup, const std::string& copy, bool* noRoom) {
  struct stat st {};
  const int64_t size = ::stat(backup.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  const int64_t free = FreeSpace(paths::Dir(copy));
  auto roomText = [&] {
    return fmt::format("there is no room on the disk to copy the backup {} ({} MB needed, {} MB free)", backup,
                       (size + (1 << 20) - 1) >> 20, free < 0 ? 0 : free >> 20);
  };
  *noRoom = false;
  if (size >= 0 && free >= 0 && free < size) {
    *noRoom = true;
    return roomText();
  }
  int err = 0;
  auto ok =
      CopyNew(backup, copy, "failed to open backup for restore", "failed to create target file for restore", &err);
  if (ok) return "";
  L().Error("failed to copy a backup for the restore", {{"backup", backup}, {"err", ok.error()}});
  if (err == ENOSPC || err == EDQUOT) {
    *noRoom = true;
    return roomText();
  }
  return fmt::format("the backup {} could not be copied ({})", backup, ok.error().message());
}

}  // namespace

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
  js::ordered_json j = {{"backup_time", n.backupTime}, {"backup", n.backup}, {"archived_as", n.archivedAs},
                        {"restored", n.restored},      {"reason", n.reason}, {"backups_dir", n.backupsDir},
                        {"set_aside", n.setAside}};
  BRL_ASSIGN_OR_RETURN(auto text, js::Dump(j));
  const std::string dst = RestoreNoticePath(paths);
  // A leftover of a killed write is written over.
  return files::WriteWhole(dst, text, {.tempPath = dst + ".writing", .overTemp = true});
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
  n.restored = j.value("restored", true);
  n.reason = j.value("reason", "");
  n.backupsDir = j.value("backups_dir", "");
  if (auto a = j.find("set_aside"); a != j.end() && a->is_array())
    for (const auto& e : *a)
      if (e.is_string()) n.setAside.push_back(e.get<std::string>());
  return n;
}

std::vector<std::string> NoUsableBackupText(const RestoreNotice& n) {
  std::vector<std::string> out;
  out.push_back(fmt::format("At start-up the database was found damaged, and no backup could be used: {}.", n.reason));
  out.push_back(
      "Brindlow started on a new, empty database: the events and orders from before this start are not in it.");
  out.push_back(fmt::format("Nothing was deleted. The damaged database is kept at {}, and the backups are kept in {}.",
                            n.archivedAs, n.backupsDir));
  if (!n.setAside.empty()) {
    std::string list;
    for (const auto& a : n.setAside) list += (list.empty() ? "" : ", ") + a;
    out.push_back(fmt::format("The backups that failed their check were set aside as {}.", list));
  }
  out.push_back("Keep these files: the data may still be recovered from them.");
  return out;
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

namespace {

// An empty file where the database belongs while a backup holds events or
// orders: it lost its data, though SQLite takes it for a new database. (A
// file with another header fails the quick check.)
std::optional<Error> LostItsData(const config::Paths& paths) {
  if (HeaderOf(paths.DBPath) != Header::Empty) return std::nullopt;
  auto names = ListBackups(paths.Backups);
  if (!names) return std::nullopt;
  for (auto it = names->rbegin(); it != names->rend(); ++it)
    if (HoldsData(paths::Join(paths.Backups, *it))) return Error("the database file is empty", ErrKind::Corrupt);
  return std::nullopt;
}

// Why no backup replaces the damaged database, in plain words; empty when one does.
std::string WhyNoBackup(const BackupChoice& c) {
  if (c.listFailed) return fmt::format("the backups folder could not be read ({})", c.why);
  if (!c.notChecked.empty()) return fmt::format("the backup {} could not be checked ({})", c.notChecked, c.why);
  if (!c.backup.empty()) return "";
  return c.damaged.empty() ? "there is no backup" : "every backup failed its check";
}

void KeepNotice(const config::Paths& paths, const RestoreNotice& n) {
  if (auto w = WriteRestoreNotice(paths, n); !w)
    L().Error("failed to keep the notice of the restore", {{"path", RestoreNoticePath(paths)}, {"err", w.error()}});
}

// The tablets' port a damaged file still gives: the database, else the
// backups, the damaged ones too.
std::optional<int> PortOfDamaged(const std::string& dbPath, const BackupChoice& choice) {
  std::vector<std::string> sources{dbPath, choice.backup, choice.notChecked};
  sources.insert(sources.end(), choice.damaged.begin(), choice.damaged.end());
  for (const auto& src : sources)
    if (!src.empty())
      if (auto port = PortIn(src)) return port;
  return std::nullopt;
}

// The notice of a replacement: the damaged backups set aside now, and those
// an earlier notice not yet dismissed named, which stay named.
RestoreNotice NoticeOfReplacement(const config::Paths& paths, const std::string& archived, const BackupChoice& choice,
                                  bool restoring) {
  RestoreNotice n;
  n.archivedAs = archived;
  n.backupsDir = paths.Backups;
  n.setAside = SetAsideUnreadableBackups(choice.damaged);
  if (auto earlier = ReadRestoreNotice(paths))
    for (const auto& a : earlier->setAside)
      if (Exists(a) && std::find(n.setAside.begin(), n.setAside.end(), a) == n.setAside.end()) n.setAside.push_back(a);
  const std::string whole = restoring ? choice.backup : std::string();
  n.backup = whole;
  n.backupTime = BackupTimeOfName(paths::Base(whole));
  return n;
}

// An empty, synced file under the ready name: the fresh database.
Status MakeEmptyReady(const std::string& ready) {
  int fd = ::open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::fsync(fd) != 0) {
    Error e = Errno(fd < 0 ? "open" : "fsync", ready);
    if (fd >= 0) ::close(fd);
    ::unlink(ready.c_str());
    L().Error("failed to make a fresh database", {{"err", e}});
    return Fail(Error::Wrap("failed to make a fresh database", e));
  }
  ::close(fd);
  return Ok();
}

// A start on an empty database, told in the log and where the program was started.
void TellNoUsableBackup(const RestoreNotice& n, const InitOptions& opt) {
  L().Warn("no existing backup found; creating fresh database");
  std::string text;
  for (const auto& para : NoUsableBackupText(n)) text += (text.empty() ? "" : " ") + para;
  L().Error(std::string(kNoUsableBackupTitle), {{"text", text}, {"archivedAs", n.archivedAs}, {"reason", n.reason}});
  if (opt.tell) opt.tell(std::string(kNoUsableBackupTitle) + ".\n" + text);
}

// The damaged database kept under its archive names and replaced by the
// newest backup that passes its check, or by an empty file when none can be
// used: then port gets the tablets' port a damaged file still gives. Gives
// the new handle.
Result<DB> ReplaceDamaged(const config::Paths& paths, const InitOptions& opt, std::optional<int>* port) {
  const std::string& dbPath = paths.DBPath;
  // The backup is chosen, checked and copied before anything is moved; no
  // backup is set aside for what the check did not find.
  BackupChoice choice = ChooseBackup(paths.Backups);
  const std::string copy = paths::Join(paths::Dir(dbPath), kRestoreCopyName);
  std::string whyNot = WhyNoBackup(choice);
  if (whyNot.empty()) {
    RemoveWithCompanions(copy);
    bool noRoom = false;
    whyNot = CopyForRestore(choice.backup, copy, &noRoom);
  }
  bool restoring = whyNot.empty();
  if (!restoring) *port = PortOfDamaged(dbPath, choice);
  std::string archived;
  if (!ArchiveCorruptDatabase(dbPath, &archived)) {
    RemoveWithCompanions(copy);
    // Restoring over a file that is still there would destroy it.
    L().Error("damaged database could not be moved aside; not restoring over it", {{"path", dbPath}});
    return Fail(Error(fmt::format("damaged database could not be moved aside: {}", dbPath), ErrKind::IO));
  }
  if (opt.atRestoreStep) opt.atRestoreStep("restore-archived");
  RestoreNotice n = NoticeOfReplacement(paths, archived, choice, restoring);
  // Until the ready file has its name the damaged database is where it was,
  // and the next start restores again; from then on it finishes this restore.
  const std::string ready = paths::Join(paths::Dir(dbPath), kRestoreReadyName);
  if (restoring) {
    // Kept first, so a start that finds the ready file has it already.
    KeepNotice(paths, n);
    if (::rename(copy.c_str(), ready.c_str()) != 0) {
      Error e = Errno("rename", copy);
      L().Error("failed to restore from backup", {{"err", Error::Wrap("failed to create target file for restore", e)}});
      RemoveWithCompanions(copy);
      restoring = false;
      whyNot = fmt::format("the copy of the backup {} could not be put in place ({})", choice.backup, e.message());
    }
  }
  if (!restoring) {
    n.restored = false;
    n.reason = whyNot;
    KeepNotice(paths, n);
    BRL_TRY(MakeEmptyReady(ready));
  }
  (void)SyncPath(paths::Dir(dbPath), O_RDONLY | O_DIRECTORY);
  if (opt.atRestoreStep) opt.atRestoreStep("restore-ready");
  if (auto r = ReplaceWithReady(dbPath, opt.atRestoreStep); !r) {
    L().Error("failed to replace the damaged database", {{"path", dbPath}, {"err", r.error()}});
    return Fail(Error::Wrap("failed to replace the damaged database", r.error()));
  }
  if (restoring) {
    L().Info("restored database from latest backup", {{"backup", choice.backup}, {"target", dbPath}});
    L().Info("successfully restored database from backup; re-opening");
  } else {
    TellNoUsableBackup(n, opt);
  }
  auto db = OpenHandle(dbPath);
  if (!db) {
    L().Error("failed to reopen SQLite database after recovery", {{"err", db.error()}});
    return Fail(Error::Wrap("failed to reopen SQLite database after recovery", db.error()));
  }
  return db;
}

}  // namespace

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
  // A backup a crash cut short takes room a restore may need.
  RemoveBackupLeftovers(paths.Backups);

  DB db;
  std::optional<Error> damage = LostItsData(paths);
  if (damage) {
    L().Error("database file lost its data while backups hold some; attempting recovery", {{"err", *damage}});
  } else {
    auto opened = OpenHandle(dbPath);
    if (!opened) {
      L().Error("failed to open SQLite database", {{"err", opened.error()}});
      return Fail(Error::Wrap("failed to open SQLite database", opened.error()));
    }
    db = std::move(*opened);
    if (auto ic = CheckIntegrity(*db); !ic) {
      // Busy or locked is another process at work on a sound file: moving it
      // aside would throw away everything written since the last backup.
      if (ic.error().Is(ErrKind::Busy)) {
        L().Error(std::string(kDatabaseLockedMessage), {{"err", ic.error()}});
        db->Close();
        return Fail(Error::Wrap(kDatabaseLockedMessage, ic.error()));
      }
      // Recovery is for real damage only; a file that cannot be opened or read
      // for another reason (a folder in its place, an I/O error) is left as it is.
      if (!ic.error().Is(ErrKind::Corrupt)) {
        L().Error(std::string(kIntegrityCheckFailedToRun), {{"err", ic.error()}});
        db->Close();
        return Fail(Error::Wrap(kIntegrityCheckFailedToRun, ic.error()));
      }
      L().Error("database integrity check failed; attempting recovery", {{"err", ic.error()}});
      db->Close();
      db.reset();
      damage = ic.error();
    }
  }
  std::optional<int> port;
  if (damage) {
    BRL_ASSIGN_OR_RETURN(db, ReplaceDamaged(paths, opt, &port));
  }

  (void)db->Query("SELECT name FROM sqlite_master WHERE type='table';", {}, [](const Row& row) {
    if (!row.IsNull(0)) L().Info("found table", {{"name", row.Text(0)}});
    return Ok();
  });
  L().Info("sqlite initialized", {{"path", dbPath}});

  MigrateOptions mo = opt.migrate;
  if (mo.baseDir.empty()) mo.baseDir = paths.BaseDir;
  BRL_TRY(RunMigrations(*db, mo));
  if (port) {
    if (auto u = db->Exec("UPDATE settings SET server_port = ?", {*port}); !u)
      L().Error("failed to keep the tablets' port", {{"port", *port}, {"err", u.error()}});
    else L().Info("kept the tablets' port of the damaged database", {{"port", *port}});
  }

  if (auto b = PerformBackup(*db, paths.Backups, NowMillis(), opt.afterBackupWritten); !b)
    L().Error("failed to perform startup backup", {{"err", b.error()}, {"freeBytes", FreeSpace(paths::Dir(dbPath))}});
  // Set aside as unreadable: kept while a notice names them.
  auto notice = ReadRestoreNotice(paths);
  PruneSetAsideBackups(paths.Backups, kBackupsKept, notice ? notice->setAside : std::vector<std::string>{});
  return db;
}

}  // namespace brl::db
