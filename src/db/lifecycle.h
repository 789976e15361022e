#pragma once
// Opening the one database at start and keeping it healthy across starts:
// integrity check, recovery from backups, migrations, a backup per start, and
// the write-ahead log folded back at shutdown.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/paths.h"
#include "db/database.h"
#include "db/migrate.h"

namespace brl::db {

inline constexpr int kBackupsKept = 5;
inline constexpr std::string_view kDatabaseLockedMessage = "database is locked by another process";
inline constexpr std::string_view kIntegrityCheckFailedToRun = "database integrity check could not run";

struct InitOptions {
  // Passed to RunMigrations; its baseDir defaults to the paths' BaseDir.
  MigrateOptions migrate;
};

// Start-up's call, after the log exists. Gives the shared handle. An error
// means start-up must end with exit status 1 (it has been logged): the
// database folder or handle could not be made, the quick check found the
// database busy or locked or could not run for another reason than damage
// (recovery runs only for a file that is not a database or is corrupt, or
// quick_check rows other than "ok"), a damaged database could not be moved
// aside completely, or the schema transaction failed. Every other failure is logged and start-up goes on.
Result<DB> Init(const config::Paths& paths, const InitOptions& opt = {});

// No error when SQLite's quick check passes; else the first problem.
Status CheckIntegrity(Database& db);

// Writes dir/app_backup_YYYYMMDD_HHMMSS_mmm.db (local time) with VACUUM INTO
// and keeps the newest kBackupsKept backups.
Status PerformBackup(Database& db, std::string_view dir);
// The same with the clock given (Unix milliseconds), for tests.
Status PerformBackup(Database& db, std::string_view dir, int64_t nowUnixMillis);

// Deletes all but the newest keep backups (files named app_backup_*.db);
// fails only when dir cannot be listed.
Status RotateBackups(std::string_view dir, int keep);

// The name of a backup written at a local time given as Unix milliseconds.
std::string BackupFileName(int64_t unixMillis);

// Renames the database file and its "-wal" and "-shm" companions (those that
// exist) to "<name>.corrupt.YYYYMMDD_HHMMSS". Each failed move is logged.
// True when every file that existed was moved aside; otherwise the files
// already moved are put back, so the set is never split.
bool ArchiveCorruptDatabase(std::string_view path);

// Copies the newest backup of dir to path: true after a copy, false when there
// is no backup, an error when listing, opening, creating or copying failed.
// An existing file at path is never written over.
Result<bool> RestoreLatestBackup(std::string_view path, std::string_view dir);

// Bytes free to this process on dir's file system, or -1 when that cannot be
// read. Logged with the failures a full disk causes.
int64_t FreeSpace(std::string_view dir);

// PRAGMA wal_checkpoint(TRUNCATE); nothing for no handle.
Status CheckpointWAL(Database* db);
inline Status CheckpointWAL(const DB& db) { return CheckpointWAL(db.get()); }

}  // namespace brl::db
