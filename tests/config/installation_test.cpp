// The one reading of the environment: each variable to its field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/installation.h"

namespace brl::config {
namespace {

// Only these names are cleared and put back. A variable that a case sets must be listed here, or
// its value would remain for later tests, and one that is read but not listed could leak in from
// the shell running the tests.
const char* const kNames[] = {"LOCALAPPDATA",
                              "HOME",
                              "BRINDLOW_ADMIN_PASSWORD",
                              "BRINDLOW_HEADLESS",
                              "DISPLAY",
                              "WAYLAND_DISPLAY",
                              "BRINDLOW_PROBE_ADDR",
                              "BRINDLOW_VERSION_URL",
                              "BRINDLOW_CA_FILE",
                              "TMPDIR",
                              "ProgramFiles",
                              "ProgramFiles(x86)",
                              "ProgramW6432"};

// Sets the variables for one case and puts the process's own back afterwards.
class Environment {
 public:
  // Starts each case with none of the variables set. The values are copied into strings because
  // the pointer from getenv may stop being valid once the environment changes.
  Environment() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // An empty optional means the variable was not set, which differs from being set to an empty
      // string.
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  // Puts each variable back by its position in the name list and removes those that were unset
  // before, so a failed assertion does not leave changes behind.
  ~Environment() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) ::setenv(kNames[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kNames[i]);
    }
  }
  void Set(const char* n, const char* v) { ::setenv(n, v, 1); }

 private:
  // One entry for each name in kNames, in the same order.
  std::vector<std::optional<std::string>> saved_;
};

TEST(Installation, EachVariableGoesToItsField) {
  Environment env;
  const char* const set[][2] = {
      {"LOCALAPPDATA", "/data/local"},
      {"HOME", "/home/ann"},
      {"BRINDLOW_ADMIN_PASSWORD", "pw"},
      {"BRINDLOW_HEADLESS", "1"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"BRINDLOW_PROBE_ADDR", "127.0.0.1:53"},
      {"BRINDLOW_VERSION_URL", "https://127.0.0.1/version"},
      {"BRINDLOW_CA_FILE", "/etc/ca.pem"},
      {"TMPDIR", "/var/tmp"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", ""},
      {"ProgramW6432", "D:\\Programs"},
  };
  for (const auto& [name, value] : set) env.Set(name, value);
  Installation in = ReadInstallation();
  EXPECT_EQ(in.LocalAppData, "/data/local");
  EXPECT_EQ(in.Home, "/home/ann");
  EXPECT_EQ(in.AdminPassword, "pw");
  EXPECT_TRUE(in.Headless);
  // Only WAYLAND_DISPLAY is set here, so either display variable on its own is enough; the next
  // test covers DISPLAY.
  EXPECT_TRUE(in.HasDisplay);
  EXPECT_EQ(in.ProbeAddress, "127.0.0.1:53");
  EXPECT_EQ(in.VersionAddress, "https://127.0.0.1/version");
  EXPECT_EQ(in.CAFile, "/etc/ca.pem");
  EXPECT_EQ(in.TempDir, "/var/tmp");
  // The empty "ProgramFiles(x86)" adds no entry, and the other two keep their order.
  EXPECT_EQ(in.ProgramFilesDirs, (std::vector<std::string>{"C:\\Program Files", "D:\\Programs"}));
}

// Headless mode takes exactly "1" among the values tried: "0" and "yes" both leave it off. An
// empty DISPLAY counts as no display.
TEST(Installation, UnsetVariablesGiveTheDefaults) {
  struct Case {
    const char* name;
    const char* value;
    bool headless, display;
  } cases[] = {
      {nullptr, nullptr, false, false},
      {"BRINDLOW_HEADLESS", "0", false, false},
      {"BRINDLOW_HEADLESS", "yes", false, false},
      {"DISPLAY", ":0", false, true},
      {"DISPLAY", "", false, false},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so the variable set for one row is gone before the next is read.
    Environment env;
    if (c.name) env.Set(c.name, c.value);
    Installation in = ReadInstallation();
    EXPECT_EQ(in.Headless, c.headless) << (c.name ? c.name : "none");
    EXPECT_EQ(in.HasDisplay, c.display) << (c.name ? c.name : "none");
    // No row sets the variables behind the remaining fields, so they must hold their defaults
    // every time.
    EXPECT_EQ(in.LocalAppData, "");
    // HOME is cleared as well, so this value has to come from somewhere other than the
    // environment.
    EXPECT_FALSE(in.Home.empty()) << "the user database names a home folder";
    EXPECT_EQ(in.AdminPassword, "");
    EXPECT_EQ(in.ProbeAddress, "");
    EXPECT_EQ(in.VersionAddress, "");
    EXPECT_EQ(in.CAFile, "");
    EXPECT_EQ(in.TempDir, "/tmp");
    EXPECT_TRUE(in.ProgramFilesDirs.empty());
  }
}

}  // namespace
}  // namespace brl::config
