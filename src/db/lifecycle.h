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
// What start-up says when the database is damaged and no backup passes its
// check: the database's path, then the backups folder.
inline constexpr const char* kNoSoundBackupMessage =
    "The database {} is damaged, and none of the backups in {} could be read. Nothing was deleted. To carry on, "
    "copy a good backup (a file named app_backup_....db) into that folder, or move the damaged database away to "
    "start with an empty one.";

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
};

// Start-up's call, after the log exists. Gives the shared handle. An error
// means start-up must end with exit status 1 (it has been logged): the
// database folder or handle could not be made, the quick check found the
// database busy or locked or could not run for another reason than damage
// (recovery runs only for a file that is not a database or is corrupt, or
// quick_check rows other than "ok"), a damaged database could not be archived
// completely or replaced, or the schema transaction failed. Every other failure is logged and start-up goes on.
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
// fails only when dir cannot be listed.
Status RotateBackups(std::string_view dir, int keep);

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

// The newest backup of dir that passes SQLite's quick check, copied to a
// temporary file beside path and checked there; older ones are tried when a
// newer one fails. None when dir holds no backup; an error of kind Corrupt
// when backups exist and none passes (every one is left as it is), another
// kind when listing, opening or copying failed.
struct SoundBackup {
  std::string backup;                   // the backup's full path
  std::string copy;                     // the checked copy, beside the database
  std::vector<std::string> passedOver;  // newer backups that failed their check, full paths
};
// Renames each backup a restore passed over to "<name>.unreadable": kept for
// whoever looks into it, no longer counted or restored.
void SetAsideUnreadableBackups(const std::vector<std::string>& backups);
Result<std::optional<SoundBackup>> PrepareSoundBackup(std::string_view path, std::string_view dir);

// PrepareSoundBackup, then the copy renamed to path: true after a restore,
// false when there is no backup. An existing file at path is never written
// over.
Result<bool> RestoreLatestBackupForTesting(std::string_view path, std::string_view dir);

// What start-up tells the staff after it restored a backup, until an
// administrator dismisses it: kept in the application folder, so a restart
// does not lose it.
struct RestoreNotice {
  std::string backupTime;  // the backup's local time, "YYYY-MM-DD HH:MM:SS"
  std::string backup;      // the backup's full path
  std::string archivedAs;  // where the damaged database was moved
  bool operator==(const RestoreNotice&) const = default;
};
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
