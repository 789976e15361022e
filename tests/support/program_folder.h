#pragma once
// The data folder of a program the test starts: a database whose settings
// hold the LAN port, as the settings page saves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/paths.h"
#include "db/lifecycle.h"
#include "repo/settings_repo.h"
#include "support/status_matchers.h"

namespace brl::testing {

inline void SaveLanPort(const std::filesystem::path& localAppData, int port, const std::string& adminPassword) {
  config::Paths p = config::ComputePaths(localAppData.string());
  for (const auto& dir : {p.BaseDir, p.Logs, p.Backups}) std::filesystem::create_directories(dir);
  db::InitOptions opt;
  opt.migrate.adminPassword = adminPassword;
  auto d = db::Init(p, opt);
  BRL_ASSERT_OK(d);
  repo::SettingsRepo settings(*d);
  auto s = settings.Get();
  BRL_ASSERT_OK(s);
  s->ServerPort = port;
  BRL_ASSERT_OK(settings.Update(*s));
  (*d)->Close();
}

}  // namespace brl::testing
