/*
 * Creates the tables a database lacks, adapts older ones, then fills in the rows it needs: a
 * default pricing table, a settings row and a first administrator. RunMigrations drives this:
 * SchemaTransaction comes first and is the one step whose failure stops the run, while later
 * statements are best effort. Count decides whether a default row is needed. CreateDefaultAdmin
 * hashes a given or generated password and has WriteSecretFile store a generated one before the
 * account is inserted.
 */
#include "db/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "common/paths.h"
#include "db/password.h"
#include "db/schema.h"
#include "logging/log.h"
#include "models/settings.h"

namespace brl::db {

namespace {

using logging::L;

void PrintLine(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line because stdout is fully buffered when it is a pipe or file, and progress
  // would otherwise show up late.
  std::fflush(stdout);
}

// Gives -1 when the query fails, so a caller can tell a failed count from an empty table.
int64_t Count(Database& db, std::string_view sql) {
  int64_t n = 0;
  auto r = db.QueryRow(sql, {}, [&](const Row& row) {
    n = row.Int(0);
    return Ok();
  });
  return r ? n : -1;
}

// Tx reports one error for three kinds of failure. The two locals set inside the callback tell
// them apart: callback not entered means begin failed, a stored error means a statement failed,
// and neither means the commit did.
Status SchemaTransaction(Database& db) {
  bool began = false;
  std::optional<Error> failed;  // a statement of the schema that failed
  auto tx = db.Tx([&](Conn& c) -> Status {
    began = true;
    for (auto sql : schema::kCreateTables) {
      if (auto r = c.Exec(sql); !r) {
        failed = r.error();
        return Fail(r.error());
      }
    }
    return Ok();
  });
  if (tx) return Ok();
  if (!began) {
    L().Error("failed to begin migration transaction", {{"err", tx.error()}});
    return Fail(Error::Wrap("failed to begin migration transaction", tx.error()));
  }
  if (failed) {
    L().Error("failed to execute migration", {{"err", *failed}});
    return Fail(Error::Wrap("failed to execute migration", *failed));
  }
  L().Error("failed to commit migration", {{"err", tx.error()}});
  return Fail(Error::Wrap("failed to commit migration", tx.error()));
}

Status WriteSecretFile(const std::string& path, std::string_view content) {
  // O_NOFOLLOW makes the open fail if the path itself is a symbolic link, so the password cannot
  // land in the link's target. The 0600 applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)), ErrKind::IO);
  Status st = Ok();
  // An older file may have other permission bits; the password is for the owner only.
  if (::fchmod(fd, 0600) != 0) st = Fail(fmt::format("chmod {}: {}", path, std::strerror(errno)), ErrKind::IO);
  std::string body(content);
  body.push_back('\n');
  std::string_view rest = body;
  // write may take fewer bytes than asked, so the loop drops what was written and goes on; an
  // interrupted call is repeated with the same rest.
  while (st && !rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = Fail(fmt::format("write {}: {}", path, std::strerror(errno)), ErrKind::IO);
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  explicit_bzero(body.data(), body.size());
  // A close error counts only if nothing failed earlier, which keeps the first cause in the
  // message.
  if (::close(fd) != 0 && st) st = Fail(fmt::format("close {}: {}", path, std::strerror(errno)), ErrKind::IO);
  // A partly written password would be useless, so the file is removed after any failure past the
  // open.
  if (!st) ::unlink(path.c_str());
  return st;
}

// Returns nothing: a failure here is printed and the migration still succeeds. With no admin
// stored, the next run tries again.
void CreateDefaultAdmin(Database& db, const MigrateOptions& opt) {
  std::string password;
  bool generated = false;
  if (opt.adminPassword) password = *opt.adminPassword;
  // An empty password is treated like an unset one and replaced by a generated one.
  if (password.empty()) {
    auto g = GeneratePassword(20);
    if (!g) {
      L().Error("failed to generate initial administrator password", {{"err", g.error()}});
      PrintLine(fmt::format("failed to create default admin user: {}", g.error().message()));
      return;
    }
    password = std::move(*g);
    generated = true;
  }
  // Checked before hashing, although HashPassword refuses the same length, so that the log entry
  // can name the setting to change.
  if (password.size() > kMaxPasswordBytes) {
    explicit_bzero(password.data(), password.size());
    L().Error("initial administrator password is longer than 72 bytes; default admin user not created",
              {{"setting", std::string(schema::kAdminPasswordEnv)}});
    PrintLine("failed to create default admin user: initial administrator password is longer than 72 bytes");
    return;
  }
  auto hash = HashPassword(password);
  if (!hash) {
    explicit_bzero(password.data(), password.size());
    L().Error("failed to hash initial administrator password", {{"err", hash.error()}});
    PrintLine(fmt::format("failed to create default admin user: {}", hash.error().message()));
    return;
  }

  std::string file;
  if (generated) {
    std::string base = opt.baseDir.empty() ? paths::Dir(db.path()) : opt.baseDir;
    file = paths::Join(base, schema::kAdminPasswordFile);
    // The file comes before the INSERT, so an account with a generated password does not exist
    // until that password can be read somewhere.
    auto w = WriteSecretFile(file, password);
    explicit_bzero(password.data(), password.size());
    if (!w) {
      // Without the file nobody could sign in, so no account is made.
      L().Error("failed to write initial administrator password file", {{"path", file}, {"err", w.error()}});
      PrintLine(fmt::format("failed to create default admin user: {}", w.error().message()));
      return;
    }
  } else {
    explicit_bzero(password.data(), password.size());
  }

  auto ins = db.Exec("INSERT INTO users (name, username, password_hash, role) VALUES (?, ?, ?, ?)",
                     {schema::kDefaultAdminName, schema::kDefaultAdminUsername, *hash, models::kRoleAdmin});
  if (!ins) {
    // The insert can fail when a user without the admin role already holds the username "admin",
    // which is UNIQUE. The new file's password then opens no account, so it goes too.
    if (generated) ::unlink(file.c_str());
    PrintLine(fmt::format("failed to create default admin user: {}", ins.error().message()));
    return;
  }
  PrintLine("Created default admin user");
  if (generated) L().Info("initial administrator password written to file", {{"path", file}});
}

}  // namespace

Status RunMigrations(Database& db, const MigrateOptions& opt) {
  PrintLine("Running Brindlow database migrations...");

  BRL_TRY(SchemaTransaction(db));

  // These run before the indexes below because opened_by, which one index covers, comes only from
  // here. Without a surrounding transaction, one refused statement leaves the others in effect.
  for (auto sql : schema::kColumnAdditions) (void)db.Exec(sql);
  for (auto t : schema::kObsoleteTables) (void)db.Exec(fmt::format("DROP TABLE IF EXISTS {}", t));
  (void)db.Exec(schema::kCreateIndex);
  (void)db.Exec(schema::kCreateCodeIndex);
  (void)db.Exec(schema::kCreateOpenedByIndex);
  (void)db.Exec(schema::kCreatePlacedIndex);

  // Pricing tables.
  int64_t tables = Count(db, "SELECT COUNT(*) FROM pricing_tables");
  if (tables > 0) {
    (void)db.Exec("UPDATE pricing_tables SET date_created = CURRENT_TIMESTAMP WHERE date_created IS NULL");
    (void)db.Exec("UPDATE pricing_tables SET pricing_data = '[]' WHERE pricing_data IS NULL OR pricing_data = ''");
  } else {
    auto ins = db.Exec("INSERT INTO pricing_tables (name, description) VALUES (?, ?)",
                       {schema::kDefaultPricingName, schema::kDefaultPricingDescription});
    // Prices and events that belong to no pricing table are attached to the new default through
    // its row id; without that id there is nothing to attach them to.
    if (ins) {
      (void)db.Exec("UPDATE prices SET pricing_table_id = ? WHERE pricing_table_id IS NULL", {ins->lastInsertId});
      (void)db.Exec("UPDATE events SET pricing_table_id = ? WHERE pricing_table_id IS NULL", {ins->lastInsertId});
    }
  }

  // The single settings row.
  if (Count(db, "SELECT COUNT(*) FROM settings") <= 0) {
    // The values are bound by position, so a new column needs its name, its placeholder and its
    // value at the same place in all three lists.
    auto ins = db.Exec(
        "INSERT INTO settings (logo_admin, logo_page, main_color, text_color, default_logo, default_logo_page, "
        "no_folder_message, watermark, show_setup_dialog, currency_symbol, custom_refresh_timer, buy_round_enabled, "
        "buy_round_price, buy_round_description, server_port) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {"", "", "", "", "", "", "", 0, 1, "$", 60, 0, 0.0, "", models::kDefaultPort});
    if (!ins) PrintLine(fmt::format("failed to create default settings row: {}", ins.error().message()));
  }

  // First administrator: only when no account holds the admin role.
  int64_t admins = Count(db, "SELECT COUNT(*) FROM users WHERE role = 'admin'");
  // Tested against exactly 0: a failed count gives -1 and must not lead to a new administrator.
  if (admins == 0) CreateDefaultAdmin(db, opt);
  return Ok();
}

}  // namespace brl::db
