#pragma once
// Opening the one database at start and keeping it healthy across starts:
// integrity check, recovery from backups, migrations, a backup per start, and
// the write-ahead log folded back at shutdown.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/paths.h"
#include "db/database.h"
#include "db/migrate.h"

namespace brl::db {

inline constexpr int kBackupsKept = 5;
inline constexpr std::string_view kDatabaseLockedMessage = "database is locked by another process";
inline constexpr std::string_view kIntegrityCheckFailedToRun = "database integrity check could not run";
// The title of what a start that found the database damaged and could use no
// backup tells: on the dashboard, on standard error and in the log.
inline constexpr std::string_view kNoUsableBackupTitle = "The database was damaged and no backup could be used";

struct InitOptions {
  // Passed to RunMigrations; its baseDir defaults to the paths' BaseDir.
  MigrateOptions migrate;
  // A test's crash point: called once the start-up backup is written under
  // its temporary name, before it is synced and renamed into place.
  std::function<void()> afterBackupWritten;
  // A test's crash points in replacing a damaged database, called with the
  // step's name: "restore-archived", "restore-ready",
  // "restore-side-files-removed".
  std::function<void(std::string_view)> atRestoreStep;
  // Told the notice's text when a damaged database was replaced by an empty
  // one: start-up writes it to standard error.
  std::function<void(const std::string&)> tell;
};

// Start-up's call, after the log exists. Gives the shared handle. An error
// means start-up must end with exit status 1 (it has been logged): the
// database folder or handle could not be made, the quick check found the
// database busy or locked or could not run for another reason than damage
// (recovery runs only for a file that is not a database or is corrupt, or
// quick_check rows other than "ok"), a damaged database could not be archived
// completely or replaced, or the schema transaction failed. Every other failure is logged and start-up goes on.
// A damaged database that no backup can replace is replaced by an empty one
// (the tablets' port kept when a damaged file still gives it) and told; so is
// an empty "app.db", or one without a database's header, beside backups that
// hold events or orders.
Result<DB> Init(const config::Paths& paths, const InitOptions& opt = {});

// No error when SQLite's quick check passes; else the first problem.
Status CheckIntegrity(Database& db);

// Writes dir/app_backup_YYYYMMDD_HHMMSS_mmm.db (local time) with VACUUM INTO
// and keeps the newest kBackupsKept backups. The copy is written under a
// temporary name beside it, synced and renamed into place: a backup is whole
// or absent.
Status PerformBackup(Database& db, std::string_view dir);
// The same with the clock given (Unix milliseconds), for tests; afterWritten
// as InitOptions::afterBackupWritten.
Status PerformBackup(Database& db, std::string_view dir, int64_t nowUnixMillis,
                     const std::function<void()>& afterWritten = nullptr);

// Deletes all but the newest keep backups (files named app_backup_*.db), and
// the temporary files and stray "-journal" files a backup cut short left;
// fails only when dir cannot be listed. The newest backup that holds events
// or orders is never deleted in favour of newer ones that hold none.
Status RotateBackups(std::string_view dir, int keep);

// Deletes the backups set aside as unreadable once keep whole backups are
// newer than each, except those a notice still names (full paths).
void PruneSetAsideBackups(std::string_view dir, int keep, const std::vector<std::string>& named);

// What a check of a backup where it lies (read-only, nothing copied) found:
// sound, damaged (its check says so), or not checked for another reason (a
// failure to open or read it, no memory), which says nothing of the backup.
enum class BackupState { Sound, Damaged, NotChecked };
struct BackupCheck {
  BackupState state = BackupState::NotChecked;
  std::string why;  // empty when sound
};
BackupCheck CheckBackup(const std::string& path);
// True when the database at path holds an event or an order (read-only).
bool HoldsData(const std::string& path);

// The temporary name a backup is written under before its rename.
std::string BackupTempName(std::string_view finalName);

// The name of a backup written at a local time given as Unix milliseconds.
std::string BackupFileName(int64_t unixMillis);

// Keeps the database file and its "-wal", "-shm" and "-journal" companions
// (those that exist) also as "<name>.corrupt.YYYYMMDD_HHMMSS" (a hard link,
// else a copy); the files themselves stay. Each failure is logged. True when
// every file that existed was kept; otherwise the archive files already made
// are removed, so no partial set is left. archivedAs, when given, gets the
// database file's archive path.
bool ArchiveCorruptDatabase(std::string_view path, std::string* archivedAs = nullptr);

// The newest backup of dir that passes its check where it lies, and the
// newer ones that failed theirs. A backup that could not be checked stops the
// search: an older one is never taken over it. listFailed says why dir could
// not be listed.
struct BackupChoice {
  std::string backup;                // full path; empty when none passes
  std::vector<std::string> damaged;  // newer backups that failed their check, full paths
  std::string notChecked;            // the backup that could not be checked, full path
  std::string why;                   // why notChecked or the folder could not be read
  bool listFailed = false;
};
BackupChoice ChooseBackup(std::string_view dir);

// Renames each backup to "<name>.unreadable": kept for whoever looks into
// it, no longer counted or restored. Gives the names it set aside.
std::vector<std::string> SetAsideUnreadableBackups(const std::vector<std::string>& backups);

// What start-up tells the staff after it replaced a damaged database, until
// an administrator dismisses it: kept in the application folder, so a restart
// does not lose it. Either a backup was restored, or none could be used and
// the program started on an empty database.
struct RestoreNotice {
  std::string backupTime;  // the backup's local time, "YYYY-MM-DD HH:MM:SS"
  std::string backup;      // the restored backup's full path
  std::string archivedAs;  // where the damaged database was kept
  bool restored = true;
  std::string reason;                 // why no backup was used
  std::string backupsDir;             // where the backups are kept
  std::vector<std::string> setAside;  // backups set aside as unreadable, full paths
  bool operator==(const RestoreNotice&) const = default;
};
// The notice of a start that used no backup, as paragraphs of plain text
// (its title is kNoUsableBackupTitle).
std::vector<std::string> NoUsableBackupText(const RestoreNotice& n);
// The notice's file in the application folder.
std::string RestoreNoticePath(const config::Paths& paths);
// Stores n whole (written to a temporary name, synced, renamed over the
// last one); an IO error naming the step when it cannot, the old notice kept.
Status WriteRestoreNotice(const config::Paths& paths, const RestoreNotice& n);
// None when there is no notice (or it cannot be read).
std::optional<RestoreNotice> ReadRestoreNotice(const config::Paths& paths);
Status DismissRestoreNotice(const config::Paths& paths);
// "YYYY-MM-DD HH:MM:SS" of a backup's name; empty for another name.
std::string BackupTimeOfName(std::string_view name);

// Bytes free to this process on dir's file system, or -1 when that cannot be
// read. Logged with the failures a full disk causes.
int64_t FreeSpace(std::string_view dir);

// PRAGMA wal_checkpoint(TRUNCATE); nothing for no handle.
Status CheckpointWAL(Database* db);
inline Status CheckpointWAL(const DB& db) { return CheckpointWAL(db.get()); }

}  // namespace brl::db
