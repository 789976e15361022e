#pragma once
// A fresh, migrated SQLite database file in a temporary folder per test.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/migrate.h"
#include "repo/registry.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace brl::testing {

class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own subfolder, so a test may call TearDown and SetUp again for a fresh file.
    dir_ = tmp_ / std::to_string(++setups_);
    std::filesystem::create_directories(dir_);
    db_ = db::Database::Open(dir_ + "/app.db");
    db::MigrateOptions opt;
    opt.baseDir = dir_;
    opt.adminPassword = "test-admin-password";
    BRL_ASSERT_OK(db::RunMigrations(*db_, opt));
  }
  void TearDown() override {
    db_->Close();
    db_.reset();
  }
  // Runs a statement that must succeed.
  void Exec(const std::string& sql, const db::Args& args = {}) {
    auto r = db_->Exec(sql, args);
    BRL_ASSERT_OK(r) << sql;
  }
  // One text value of the first row (NULL reads "<null>").
  std::string Scalar(const std::string& sql, const db::Args& args = {}) {
    std::string out = "<no row>";
    auto st = db_->QueryRow(sql, args, [&](const db::Row& r) -> Status {
      out = r.IsNull(0) ? "<null>" : r.Text(0);
      return Ok();
    });
    (void)st;
    return out;
  }

  TempDir tmp_{"repo"};
  int setups_ = 0;
  std::string dir_;
  db::DB db_;
};

}  // namespace brl::testing
