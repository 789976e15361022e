#pragma once
// Brings any database the program meets to the one schema (db/schema.h) and
// writes the rows the program cannot run without.
#include <optional>
#include <string>

#include "common/error.h"
#include "db/database.h"

namespace brl::db {

struct MigrateOptions {
  // Folder that receives the generated "initial-admin-password" file;
  // empty means the folder holding the database file (the base folder).
  std::string baseDir;
  // The first administrator's password; when unset the environment variable
  // BRINDLOW_ADMIN_PASSWORD is read, and when that is unset or empty a random
  // password is generated and written to the file above (mode 0600).
  std::optional<std::string> adminPassword;
};

// Idempotent. Only a failure of the schema transaction (begin, create, commit)
// is returned, after it was logged; start-up turns it into exit status 1.
// Every later statement's failure is ignored or printed, as its step says.
Status RunMigrations(Database& db, const MigrateOptions& opt);
inline Status Migrate(Database& db) { return RunMigrations(db, MigrateOptions{}); }

}  // namespace brl::db
