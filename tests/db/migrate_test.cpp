/*
 * Runs the database migrations on SQLite files in temporary directories and checks what they
 * leave: tables, columns, default rows, the first administrator and the log lines about its
 * password. Each test opens its own database, may seed it with old tables or rows, migrates once
 * or twice and reads the result back with the small SQL helpers. The environment variable
 * BRINDLOW_ADMIN_PASSWORD and the installed logger belong to the whole process, so tests that
 * touch them set or clear them around the run and must not overlap within one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/installation.h"
#include "db/database.h"
#include "db/migrate.h"
#include "db/password.h"
#include "db/schema.h"
#include "logging/log.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::db {
namespace {

using testing::TempDir;

// Reads the first column of a one-row query. The result starts at -1, so if the callback never
// runs, a caller expecting 0 fails too instead of passing by accident.
int64_t Count(Database& db, const std::string& sql) {
  int64_t n = -1;
  EXPECT_TRUE(db.QueryRow(sql, {}, [&](const Row& r) {
    n = r.Int(0);
    return Ok();
  }));
  return n;
}

std::vector<std::string> Columns(Database& db, const std::string& table) {
  std::vector<std::string> cols;
  EXPECT_TRUE(db.Query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}, [&](const Row& r) {
    cols.push_back(r.Text(0));
    return Ok();
  }));
  return cols;
}

// Names starting with sqlite_ are left out because SQLite makes such tables itself, for example
// sqlite_sequence as soon as a table uses AUTOINCREMENT.
std::set<std::string> Tables(Database& db) {
  std::set<std::string> out;
  EXPECT_TRUE(
      db.Query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", {}, [&](const Row& r) {
        out.insert(r.Text(0));
        return Ok();
      }));
  return out;
}

// Leaves every other option at its default, so a test using this differs from a plain run only in
// the password.
MigrateOptions WithPassword(std::string pw) {
  MigrateOptions o;
  o.adminPassword = std::move(pw);
  return o;
}

// The order lists by state, newest placing first, come from an index in
// that order, with no sort of their rows, on a new database and an upgraded
// one alike; ties keep the order of their ids, as a sort of them did.
TEST(Migrate, OrderListsAreReadInPlacingOrderWithoutASort) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("s3cret-pass")));
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("s3cret-pass")));  // again, as every start does
  const std::string list =
      "SELECT id, name, order_details FROM order_data WHERE completed = ? ORDER BY time_order_placed DESC";
  std::string plan;
  // The fourth column of EXPLAIN QUERY PLAN, index 3, holds the readable step. The plan is
  // collected whole so that a failing check can print it.
  BRL_ASSERT_OK(db->Query("EXPLAIN QUERY PLAN " + list, {int64_t{2}}, [&](const Row& r) -> Status {
    plan += r.Text(3) + "\n";
    return Ok();
  }));
  EXPECT_NE(plan.find("idx_order_data_placed"), std::string::npos) << plan;
  // SQLite reports a sort as a step using a TEMP B-TREE, so its absence shows that the index alone
  // supplies the order.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;

  // On an empty table, i = 0..5 becomes ids 1..6. Even i, ids 1, 3 and 5, get the earlier day; odd
  // i, ids 2, 4 and 6, get the later one. Both forms, with and without a time, compare correctly
  // as text.
  for (int i = 0; i < 6; ++i)
    BRL_ASSERT_OK(db->Exec(
        "INSERT INTO order_data (name, number, completed, time_order_placed) VALUES (?, ?, 2, ?)",
        {std::string("n"), "N" + std::to_string(i), std::string(i % 2 ? "2026-01-02 10:00:00" : "2026-01-01")}));
  std::vector<int64_t> ids;
  BRL_ASSERT_OK(db->Query(list, {int64_t{2}}, [&](const Row& r) -> Status {
    ids.push_back(r.Int(0));
    return Ok();
  }));
  // The later day comes first, and within a day the ids rise. An ascending index read backwards
  // would also avoid the sort but give 6, 4, 2, 5, 3, 1, so this check pins the direction of the
  // index as well.
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 4, 6, 1, 3, 5}));
}

TEST(Migrate, NewDatabaseGetsSchemaAndDefaultRows) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("s3cret-pass")));

  // Compared as whole sets, so a table the migration creates without listing it in kTables fails
  // here just like a missing one.
  std::set<std::string> want(schema::kTables.begin(), schema::kTables.end());
  EXPECT_EQ(Tables(*db), want);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='idx_order_data_completed'"), 1);

  // Order matters in this comparison: moving a column in the schema breaks the test even if the
  // names stay the same.
  EXPECT_EQ(Columns(*db, "order_data"),
            (std::vector<std::string>{"id", "event_id", "name", "number", "order_price", "time_order_placed",
                                      "time_order_completed", "completed", "order_paid", "order_details",
                                      "being_processed_by", "order_notes", "excluded_from_report", "payment_method",
                                      "opened_by", "changed_at"}));
  EXPECT_EQ(Columns(*db, "prices"), (std::vector<std::string>{"id", "pricing_table_id", "name", "fromQuantity",
                                                              "toQuantity", "total_price", "date_created"}));
  EXPECT_EQ(Columns(*db, "settings").size(), 16u);
  EXPECT_EQ(Columns(*db, "events").size(), 16u);

  std::string name, desc;
  bool nullData = false;
  // There is no WHERE clause, since a new database holds just the one default row. Its
  // pricing_data is still NULL after a single run; SecondRunAddsNothing covers what the next run
  // makes of it.
  ASSERT_TRUE(db->QueryRow("SELECT name, description, pricing_data IS NULL FROM pricing_tables", {}, [&](const Row& r) {
    name = r.Text(0);
    desc = r.Text(1);
    nullData = r.Int(2) == 1;
    return Ok();
  }));
  EXPECT_EQ(name, "Default Pricing");
  EXPECT_EQ(desc, "Automatically created default pricing table");
  EXPECT_TRUE(nullData);

  // In SQL, joining with || gives NULL if one operand is NULL. An empty, non-NULL result therefore
  // proves that all seven text columns hold empty strings, none of them NULL.
  ASSERT_TRUE(db->QueryRow(
      "SELECT logo_admin || logo_page || main_color || text_color || default_logo || default_logo_page || "
      "no_folder_message, watermark, show_setup_dialog, currency_symbol, custom_refresh_timer, buy_round_enabled, "
      "buy_round_price, buy_round_description, server_port FROM settings",
      {}, [&](const Row& r) {
        EXPECT_EQ(r.Text(0), "");
        EXPECT_FALSE(r.IsNull(0));
        EXPECT_EQ(r.Int(1), 0);
        EXPECT_EQ(r.Int(2), 1);
        EXPECT_EQ(r.Text(3), "$");
        EXPECT_EQ(r.Int(4), 60);
        EXPECT_EQ(r.Int(5), 0);
        EXPECT_EQ(r.Double(6), 0.0);
        EXPECT_EQ(r.Text(7), "");
        EXPECT_EQ(r.Int(8), 8080);
        return Ok();
      }));

  std::string hash;
  ASSERT_TRUE(db->QueryRow("SELECT name, username, password_hash, role, last_logged_in IS NOT NULL FROM users", {},
                           [&](const Row& r) {
                             EXPECT_EQ(r.Text(0), "Admin");
                             EXPECT_EQ(r.Text(1), "admin");
                             hash = r.Text(2);
                             EXPECT_EQ(r.Text(3), "admin");
                             EXPECT_EQ(r.Int(4), 1);
                             return Ok();
                           }));
  // The prefix marks a bcrypt hash of variant 2b with cost 10. The salt makes each hash different,
  // so the password is checked through CheckPassword and not by comparing strings.
  EXPECT_TRUE(hash.starts_with("$2b$10$"));
  EXPECT_TRUE(CheckPassword("s3cret-pass", hash));
  EXPECT_FALSE(CheckPassword("wrong", hash));
  // The file is meant for a generated password; one supplied by the caller must not be written to
  // disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "initial-admin-password"));
}

TEST(Migrate, SecondRunAddsNothing) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("pw")));
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("pw")));
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users"), 1);
  // The same count as after one run, so columns are not added a second time.
  EXPECT_EQ(Columns(*db, "order_data").size(), 16u);
  // The second start turns the NULL tier list of the default table into "[]".
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables WHERE pricing_data = '[]'"), 1);
}

TEST(Migrate, GeneratedPasswordGoesToOwnerOnlyFile) {
  TempDir dir;
  ::unsetenv("BRINDLOW_ADMIN_PASSWORD");
  auto db = Database::Open(dir / "app.db");
  // Called without options, so there is no password and one has to be generated. No directory is
  // given either, yet the file is expected beside app.db.
  BRL_ASSERT_OK(Migrate(*db));
  std::string file = dir / "initial-admin-password";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. Comparing with exactly 0600 fails on any group or other
  // permission, and also if the owner could not read or write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string pw;
  // getline drops the line end, so pw is the bare password that must match the stored hash below.
  std::getline(in, pw);
  EXPECT_GE(pw.size(), 16u);
  std::string hash;
  ASSERT_TRUE(db->QueryRow("SELECT password_hash FROM users WHERE username = 'admin'", {}, [&](const Row& r) {
    hash = r.Text(0);
    return Ok();
  }));
  EXPECT_TRUE(CheckPassword(pw, hash));
}

// The environment's password, as main reads it into the installation and start-up hands it on.
TEST(Migrate, PasswordFromEnvironment) {
  TempDir dir;
  ::setenv("BRINDLOW_ADMIN_PASSWORD", "from-the-env", 1);
  // The value is captured while the variable is set, and the variable is cleared before migrating,
  // so the password can reach the migration only through the options.
  const config::Installation in = config::ReadInstallation();
  ::unsetenv("BRINDLOW_ADMIN_PASSWORD");
  auto db = Database::Open(dir / "app.db");
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword(in.AdminPassword)));
  std::string hash;
  ASSERT_TRUE(db->QueryRow("SELECT password_hash FROM users", {}, [&](const Row& r) {
    hash = r.Text(0);
    return Ok();
  }));
  EXPECT_TRUE(CheckPassword("from-the-env", hash));
  EXPECT_FALSE(std::filesystem::exists(dir / "initial-admin-password"));
}

TEST(Migrate, OverlongPasswordCreatesNoAdmin) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  // 73 bytes is one more than bcrypt takes into account. The run still succeeds and fills
  // settings; only the administrator is left out.
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword(std::string(73, 'x'))));
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings"), 1);
}

// Captures the records written while it lives.
class CapturedLog {
 public:
  // The sink is shared between the installed logger and this object, so the text stays readable
  // here whatever happens to the logger.
  CapturedLog() : sink_(std::make_shared<brl::testing::LogCapture>()) {
    logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{sink_}, true,
                                                         logging::Level::Info));
  }
  // Installs null and not the logger that was there before. Once an inner capture ends, an outer
  // one receives nothing more.
  ~CapturedLog() { logging::SetLogger(nullptr); }
  std::string Text() { return sink_->Text(); }

 private:
  std::shared_ptr<brl::testing::LogCapture> sink_;
};

TEST(Migrate, OverlongPasswordIsRefusedWithAClearLogLine) {
  // The ending is a marker that would not occur in a log by chance, so searching for it below
  // shows whether the password leaked.
  const std::string longPw = std::string(61, 'p') + "-tail-of-73b";  // 72 + 1 bytes
  ASSERT_EQ(longPw.size(), 73u);
  // Both ways of supplying the password must be refused alike. Directory, capture and database are
  // made anew in each pass, so the second cannot pass on the log lines of the first.
  for (bool fromEnv : {true, false}) {
    SCOPED_TRACE(fromEnv ? "environment" : "option");
    TempDir dir;
    CapturedLog log;
    auto db = Database::Open(dir / "app.db");
    MigrateOptions o;
    if (fromEnv) {
      ::setenv("BRINDLOW_ADMIN_PASSWORD", longPw.c_str(), 1);
      o.adminPassword = config::ReadInstallation().AdminPassword;
      ::unsetenv("BRINDLOW_ADMIN_PASSWORD");
    } else {
      o.adminPassword = longPw;
    }
    BRL_ASSERT_OK(RunMigrations(*db, o));
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "initial-admin-password"));
    std::string text = log.Text();
    EXPECT_NE(text.find(R"("level":"ERROR")"), std::string::npos) << text;
    EXPECT_NE(text.find("longer than 72 bytes"), std::string::npos) << text;
    // The variable is named in the message for the option case too, so the reader learns what to
    // change either way.
    EXPECT_NE(text.find("BRINDLOW_ADMIN_PASSWORD"), std::string::npos) << text;
    EXPECT_EQ(text.find("tail-of-73b"), std::string::npos) << text;
  }
  // Exactly 72 bytes is accepted.
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  // Dropping the last byte of the 73 leaves the longest password that is accepted.
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword(longPw.substr(0, 72))));
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users WHERE role = 'admin'"), 1);
}

TEST(Migrate, GeneratedPasswordIsLoggedAsItsPathOnly) {
  TempDir dir;
  ::unsetenv("BRINDLOW_ADMIN_PASSWORD");
  CapturedLog log;
  auto db = Database::Open(dir / "app.db");
  MigrateOptions o;
  // Here the directory is passed explicitly, unlike in GeneratedPasswordGoesToOwnerOnlyFile.
  o.baseDir = dir.path();
  BRL_ASSERT_OK(RunMigrations(*db, o));
  std::string file = dir / "initial-admin-password";
  std::string pw;
  std::getline(std::ifstream(file), pw);
  // Stops on an empty password, because searching for an empty string matches at position 0 and
  // the next check would fail for a misleading reason.
  ASSERT_FALSE(pw.empty());
  std::string text = log.Text();
  EXPECT_EQ(text.find(pw), std::string::npos) << text;
  bool seen = false;
  std::istringstream lines(text);
  // Each log line must be a JSON object of its own; parse throws on anything else, which fails the
  // test. A record without msg simply does not match.
  for (std::string l; std::getline(lines, l);) {
    auto r = nlohmann::ordered_json::parse(l);
    if (r["msg"] == "initial administrator password written to file") {
      seen = true;
      EXPECT_EQ(r["path"], file);
    }
  }
  EXPECT_TRUE(seen) << text;
  // A second start finds the administrator and neither rewrites the file nor logs it again.
  CapturedLog second;
  // The second capture has replaced the logger by now, so the records of this run land in second
  // and not in log.
  BRL_ASSERT_OK(RunMigrations(*db, o));
  std::string again;
  std::getline(std::ifstream(file), again);
  EXPECT_EQ(again, pw);
  EXPECT_EQ(second.Text().find("initial administrator password"), std::string::npos);
}

TEST(Migrate, AdminCreatedOnlyWhenNoAdminRole) {
  // The seed statements fill an emptied users table; users is the number of rows expected after
  // the next migration.
  struct Case {
    const char* name;
    std::vector<std::string> seed;
    int64_t users;
  } cases[] = {
      {"capital Admin with admin role", {"INSERT INTO users (name, username, role) VALUES ('A', 'Admin', 'admin')"}, 1},
      {"capital Admin without admin role",
       {"INSERT INTO users (name, username, role) VALUES ('A', 'Admin', 'staff')"},
       2},
      {"renamed administrator", {"INSERT INTO users (name, username, role) VALUES ('Boss', 'boss', 'admin')"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = Database::Open(dir / "app.db");
    BRL_ASSERT_OK(RunMigrations(*db, WithPassword("x")));
    // The first run is needed to build the schema, but it also adds its own administrator.
    // Removing that leaves the seed as the only rows the second run sees.
    BRL_ASSERT_OK(db->Exec("DELETE FROM users"));
    for (const auto& s : c.seed) ASSERT_TRUE(db->Exec(s));
    // The role decides, not the username: 'boss' with the admin role is enough and the count stays
    // 1, while 'Admin' as staff is not, so an 'admin' is added beside it and the count becomes 2.
    BRL_ASSERT_OK(RunMigrations(*db, WithPassword("x")));
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users"), c.users);
  }
}

TEST(Migrate, LegacyDatabase) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  // A database of an old release, made statement by statement through Exec.
  const char* const legacy[] = {
      "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, username TEXT UNIQUE, role TEXT)",
      "CREATE TABLE pricing_tables (id INTEGER PRIMARY KEY AUTOINCREMENT, table_name TEXT NOT NULL, "
      "description TEXT, date_created DATETIME)",
      "INSERT INTO pricing_tables (table_name, description) VALUES ('Old', 'd')",
      "INSERT INTO pricing_tables (table_name, description, date_created) VALUES ('Kept', 'd', '2020-01-02 03:04:05')",
      "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_name TEXT)",
      "INSERT INTO events (event_name) VALUES ('Gala')",
      "CREATE TABLE order_data (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, number TEXT UNIQUE, "
      "completed INTEGER)",
      "INSERT INTO order_data (name, number, completed) VALUES ('Ann', '1', 0)",
      "CREATE TABLE settings (id INTEGER PRIMARY KEY AUTOINCREMENT, logo_admin TEXT)",
      "INSERT INTO settings (logo_admin) VALUES ('logo.png')",
      "CREATE TABLE orders (id INTEGER)",
      "CREATE TABLE save_for_later (id INTEGER)",
      "CREATE TABLE package_tables (id INTEGER)",
  };
  for (const char* sql : legacy) ASSERT_TRUE(db->Exec(sql)) << sql;
  // A single run must bring the old tables up to date, drop the obsolete ones and add those that
  // are absent.
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("pw")));

  auto tables = Tables(*db);
  EXPECT_EQ(tables.size(), 11u);  // the ten of that release and the signed-in devices
  EXPECT_FALSE(tables.contains("orders"));
  EXPECT_FALSE(tables.contains("save_for_later"));
  EXPECT_FALSE(tables.contains("package_tables"));

  auto pt = Columns(*db, "pricing_tables");
  // table_name has become name in its old position, while pricing_data, being new, stands at the
  // end.
  EXPECT_EQ(pt, (std::vector<std::string>{"id", "name", "description", "date_created", "pricing_data"}));
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables WHERE pricing_data = '[]'"), 2);
  // The row 'Old' was inserted without a date and must have received one; 'Kept' had one, which
  // the next check expects unchanged.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables WHERE date_created IS NULL"), 0);
  EXPECT_EQ(
      Count(*db, "SELECT COUNT(*) FROM pricing_tables WHERE name = 'Kept' AND date_created = '2020-01-02 03:04:05'"),
      1);
  // A table was there, so no default is added.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM pricing_tables WHERE name = 'Default Pricing'"), 0);

  // Added columns follow the old ones, so the order differs from that of a new database. An
  // upgraded table also does not gain every column: last_logged_in is absent here, and order_data
  // below stays without order_price and time_order_placed. Code that runs on upgraded databases
  // cannot count on them.
  EXPECT_EQ(Columns(*db, "users"),
            (std::vector<std::string>{"id", "name", "username", "role", "password_hash", "password_version"}));
  EXPECT_EQ(Columns(*db, "events"), (std::vector<std::string>{"id", "event_name", "pricing_table_id", "is_active",
                                                              "total_sales", "analytics_data"}));
  EXPECT_EQ(
      Columns(*db, "order_data"),
      (std::vector<std::string>{"id", "name", "number", "completed", "event_id", "being_processed_by", "order_notes",
                                "excluded_from_report", "payment_method", "opened_by", "changed_at"}));
  auto st = Columns(*db, "settings");
  // The two old columns plus eight added ones, against sixteen in a new database.
  EXPECT_EQ(st.size(), 10u);
  EXPECT_EQ(st.back(), "server_port");
  // Old rows stay; the one settings row is kept, not duplicated.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM settings WHERE logo_admin = 'logo.png' AND server_port = 8080"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM order_data WHERE name = 'Ann' AND excluded_from_report = 0"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM events WHERE event_name = 'Gala' AND is_active = 0"), 1);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_order_data_completed'"), 1);
  // The old users table was empty, so the administrator is created even though that table lacks
  // some columns of the new schema.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM users WHERE username = 'admin' AND role = 'admin'"), 1);
}

TEST(Migrate, EmptyPricingTablesAdoptsLegacyRows) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  // A database of an old release, made statement by statement through Exec.
  const char* const legacy[] = {
      "CREATE TABLE prices (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, fromQuantity INTEGER, "
      "toQuantity INTEGER, total_price DOUBLE)",
      "INSERT INTO prices (name, fromQuantity, toQuantity, total_price) VALUES ('one', 1, 1, 5.0), ('two', 2, 5, 9.0)",
      "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, event_name TEXT)",
      "INSERT INTO events (event_name) VALUES ('A'), ('B')",
  };
  for (const char* sql : legacy) ASSERT_TRUE(db->Exec(sql)) << sql;
  // There is no pricing_tables at all here, so the default table is created, and the old prices
  // and events, which had no pricing_table_id column, are tied to it.
  BRL_ASSERT_OK(RunMigrations(*db, WithPassword("pw")));
  int64_t id = -1;
  ASSERT_TRUE(db->QueryRow("SELECT id FROM pricing_tables WHERE name = 'Default Pricing'", {}, [&](const Row& r) {
    id = r.Int(0);
    return Ok();
  }));
  // Both old prices must point at the id just read; matching on the actual id and not on a
  // non-NULL value catches rows tied to a wrong table.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM prices WHERE pricing_table_id = " + std::to_string(id)), 2);
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM events WHERE pricing_table_id = " + std::to_string(id)), 2);
}

TEST(Migrate, SchemaFailureIsReturned) {
  TempDir dir;
  auto db = Database::Open(dir / "app.db");
  // An index named like a table makes CREATE TABLE IF NOT EXISTS fail.
  BRL_ASSERT_OK(db->Exec("CREATE TABLE t (a)"));
  // Tables and indexes share one set of names in SQLite, and IF NOT EXISTS only passes over an
  // existing table, so the events table cannot be created.
  BRL_ASSERT_OK(db->Exec("CREATE INDEX events ON t(a)"));
  auto s = RunMigrations(*db, WithPassword("pw"));
  // An ASSERT, because s.error() below may only be read when the status is a failure.
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("failed to execute migration: ")) << s.error().message();
  // Rolled back: the tables created before it are gone too.
  EXPECT_EQ(Count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'users'"), 0);
}

}  // namespace
}  // namespace brl::db
