// The include rules of the map (ARCHITECTURE.md), read off the source tree:
// includes point down the layers only, a feature folder never includes
// another, and Boost, WebKitGTK and SQLite stay in the folders that wrap
// them (also when a header of that folder would carry them out).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brl::testing {
namespace {

namespace fs = std::filesystem;

// What each module includes directly below itself; a module may include
// itself and everything reachable from here. common, logging, config and
// assets are below everything else.
const std::map<std::string, std::vector<std::string>>& Below() {
  // The same six names stand in IsFeature, so a new feature folder goes into both lists. Here they
  // give app its lower layer and each feature its link to server; there they only choose the
  // wording of a report.
  static const std::vector<std::string> features = {"intake", "events", "customer", "orders", "admin", "system"};
  static const std::map<std::string, std::vector<std::string>> below = [] {
    std::map<std::string, std::vector<std::string>> m = {
        {"common", {}},
        {"logging", {"common"}},
        {"config", {"logging"}},
        {"assets", {}},
        {"models", {}},
        {"http", {}},
        {"imaging", {}},
        {"db", {"models"}},
        {"repo", {"db"}},
        {"templates", {"models"}},
        {"services", {"repo", "imaging"}},
        {"server", {"templates", "services", "http"}},
        {"app", features},
        {"main", {"app"}},
    };
    // Features sit side by side on server and do not list each other, so no path leads from one to
    // another and Reachable leaves the other five out.
    for (const auto& f : features) m[f] = {"server"};
    // The four base modules are skipped because they keep the links written above. If common were
    // given this list too, it would reach logging, and an include of logging/b.h from common would
    // pass.
    for (auto& [mod, list] : m)
      if (mod != "common" && mod != "logging" && mod != "config" && mod != "assets")
        list.insert(list.end(), {"common", "logging", "config", "assets"});
    return m;
  }();
  return below;
}

// Walks the map from mod with a list of modules still to visit and returns mod itself plus all
// that lies below it. For repo that is repo, db, models, common, logging, config and assets. A
// name the map does not hold yields a set of just that name.
std::set<std::string> Reachable(const std::string& mod) {
  std::set<std::string> out;
  std::vector<std::string> todo = {mod};
  while (!todo.empty()) {
    std::string m = todo.back();
    todo.pop_back();
    // A module met a second time, such as models under both templates and db when starting from
    // server, is not expanded again. This also ends the walk should the map ever contain a cycle.
    if (!out.insert(m).second) continue;
    auto it = Below().find(m);
    if (it != Below().end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return out;
}

bool IsFeature(const std::string& mod) {
  static const std::set<std::string> f = {"intake", "events", "customer", "orders", "admin", "system"};
  return f.count(mod) > 0;
}

// A wrapped library, by the first part of its include, and the one folder
// (below src) that may include it.
struct Wrapped {
  const char* name;
  // Matched only against includes in angle brackets; quoted ones are followed as files of the tree
  // instead.
  std::regex include;
  // May be a nested path such as app/window, so it is compared with the start of the file's path
  // and not with its module name.
  const char* folder;
};
const std::vector<Wrapped>& WrappedLibraries() {
  static const std::vector<Wrapped> w = {
      {"Boost", std::regex("^boost/"), "http"},
      {"WebKitGTK", std::regex("^(webkit2|webkit|gtk|gdk|glib|gio|JavaScriptCore)[-/.]"), "app/window"},
      {"SQLite", std::regex("^sqlite3"), "db"},
  };
  return w;
}

struct Include {
  int line;
  bool quoted;
  std::string target;
};
// Reads the file line by line without running the preprocessor, so an include inside an inactive
// #if branch counts as well. Lines are numbered from 1, and a file that cannot be opened yields an
// empty list.
std::vector<Include> Includes(const fs::path& file) {
  static const std::regex re(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> out;
  std::ifstream in(file);
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    std::smatch m;
    if (std::regex_search(text, m, re)) out.push_back({n, m[1] == "\"", m[2]});
  }
  return out;
}

// Every breach of the rules under root (a src folder), one line each:
// "<file>:<line>: <what>".
std::vector<std::string> Violations(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // The keys have the form in which the sources write their quoted includes, such as http/b.h, so
  // a target can be looked up here directly. The map's order is also the order of the reports.
  std::map<std::string, std::vector<Include>> includes;  // by path below root
  for (const auto& f : files) includes[fs::relative(f, root).generic_string()] = Includes(f);

  // The wrapped libraries a file pulls in, itself or through the headers it includes.
  std::map<std::string, std::set<std::string>> pulls;
  // A std::function, because the lambda has to call itself by name. Results are kept in pulls
  // across all files, while seen belongs to one walk.
  std::function<std::set<std::string>(const std::string&, std::set<std::string>&)> pulled =
      [&](const std::string& rel, std::set<std::string>& seen) -> std::set<std::string> {
    if (auto it = pulls.find(rel); it != pulls.end()) return it->second;
    std::set<std::string> libs;
    // Reached again while its own walk is still running, a header adds nothing, which ends the
    // recursion when headers include each other.
    if (!seen.insert(rel).second) return libs;
    for (const auto& inc : includes[rel]) {
      if (!inc.quoted) {
        for (const auto& w : WrappedLibraries())
          if (std::regex_search(inc.target, w.include)) libs.insert(w.name);
      } else if (includes.count(inc.target)) {
        auto more = pulled(inc.target, seen);
        libs.insert(more.begin(), more.end());
      }
    }
    pulls[rel] = libs;
    return libs;
  };

  std::vector<std::string> out;
  for (const auto& [rel, list] : includes) {
    // A file lying directly in root has no slash in its path, so its whole name becomes mod and it
    // is reported as an unknown folder.
    const std::string mod = rel.substr(0, rel.find('/'));
    const std::set<std::string> allowed = Reachable(mod);
    // A file in an unknown folder gets one report for the folder. The check of layers is then
    // skipped for its includes, since no allowed set exists for it, but the other checks still
    // run.
    const bool known = Below().count(mod) > 0;
    if (!known) out.push_back(rel + ": the folder " + mod + " is no module of the map");
    for (const auto& inc : list) {
      const std::string at = rel + ":" + std::to_string(inc.line) + ": ";
      if (inc.quoted) {
        const std::string to = inc.target.substr(0, inc.target.find('/'));
        // A bare "b.h" fails even if such a file lies beside the including one: quoted includes
        // must be written from src down, starting with a module.
        if (inc.target.find('/') == std::string::npos || !Below().count(to)) {
          out.push_back(at + "\"" + inc.target + "\" names no module folder");
        } else if (known && !allowed.count(to)) {
          out.push_back(at + mod + " includes " + inc.target +
                        (IsFeature(mod) && IsFeature(to) ? " (a feature includes another feature)"
                                                         : " (an include that points up or sideways)"));
        }
      }
      // Starts empty for each include, so that marks left by one walk cannot cut short the next.
      std::set<std::string> seen;
      std::set<std::string> libs;
      if (!inc.quoted) {
        for (const auto& w : WrappedLibraries())
          if (std::regex_search(inc.target, w.include)) libs.insert(w.name);
      } else if (includes.count(inc.target)) {
        libs = pulled(inc.target, seen);
      }
      // Runs for direct and indirect includes alike. If server/a.cpp includes http/b.h and that
      // includes boost/beast.hpp, libs holds Boost and server/a.cpp is reported at its own include
      // line, while http/b.h is in order.
      for (const auto& w : WrappedLibraries()) {
        if (!libs.count(w.name)) continue;
        // The closing slash keeps a folder whose name merely begins the same, such as httpx, from
        // passing as http.
        const std::string folder = std::string(w.folder) + "/";
        if (!rel.starts_with(folder))
          out.push_back(at + w.name + " outside src/" + w.folder + " (through " + inc.target + ")");
      }
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

TEST(IncludeRules, TheSourceTreeKeepsThem) {
  const fs::path src = fs::path(BRL_SOURCE_DIR) / "src";
  // Guards against a wrong source path: a folder without sources would give no violations, and the
  // test would pass having checked nothing.
  ASSERT_TRUE(fs::is_directory(src / "server")) << src;
  auto v = Violations(src);
  EXPECT_TRUE(v.empty()) << Joined(v);
}

// Each rule, on a tree of two files: the including one and the included one.
TEST(IncludeRules, EachBreachIsFound) {
  struct Case {
    const char* file;
    const char* include;  // the line written into file
    const char* header;   // the included file, with its own include line
    const char* headerInclude;
    const char* found;  // part of the one breach reported; "" for none
  };
  const Case cases[] = {
      {"orders/a.cpp", "#include \"customer/b.h\"", "customer/b.h", "", "(a feature includes another feature)"},
      {"system/a.h", "#include \"intake/b.h\"", "intake/b.h", "", "(a feature includes another feature)"},
      {"repo/a.cpp", "#include \"server/b.h\"", "server/b.h", "",
       "repo includes server/b.h (an include that points up"},
      {"templates/a.cpp", "#include \"http/b.h\"", "http/b.h", "", "templates includes http/b.h (an include that"},
      {"common/a.h", "#include \"logging/b.h\"", "logging/b.h", "", "common includes logging/b.h"},
      {"events/a.cpp", "#include \"nowhere/b.h\"", "", "", "names no module folder"},
      {"events/a.cpp", "#include \"b.h\"", "", "", "names no module folder"},
      {"customer/a.cpp", "#include <boost/asio.hpp>", "", "", "Boost outside src/http"},
      {"server/a.cpp", "#include \"http/b.h\"", "http/b.h", "#include <boost/beast.hpp>",
       "Boost outside src/http (through http/b.h)"},
      {"repo/a.cpp", "#include <sqlite3.h>", "", "", "SQLite outside src/db"},
      {"app/a.cpp", "#include <gtk/gtk.h>", "", "", "WebKitGTK outside src/app/window"},
      // What the rules allow.
      {"server/a.cpp", "#include \"repo/b.h\"", "repo/b.h", "", ""},
      {"orders/a.cpp", "#include \"orders/b.h\"", "orders/b.h", "", ""},
      {"app/a.cpp", "#include \"customer/b.h\"", "customer/b.h", "", ""},
      {"customer/a.cpp", "#include \"common/b.h\"", "common/b.h", "", ""},
      {"http/a.cpp", "#include <boost/beast.hpp>", "", "", ""},
      {"http/a.cpp", "#include \"http/b.h\"", "http/b.h", "#include <boost/asio.hpp>", ""},
      {"db/a.cpp", "#include <sqlite3.h>", "", "", ""},
      {"app/window/a.cpp", "#include <webkit2/webkit2.h>", "", "", ""},
      {"customer/a.cpp", "#include <fmt/format.h>", "", "", ""},
  };
  for (const auto& c : cases) {
    // Made anew for each case, as a file left from an earlier one would be scanned too and could
    // add breaches.
    TempDir dir("includes");
    auto write = [&](const std::string& rel, const std::string& text) {
      fs::create_directories((fs::path(dir.path()) / rel).parent_path());
      std::ofstream(fs::path(dir.path()) / rel) << text << "\n";
    };
    // The include goes on the second line and is indented, so the ":2: " expected below tests both
    // the line count and the tolerance for leading blanks.
    write(c.file, std::string("// a file\n  ") + c.include);
    // Without a header the quoted target does not exist in the tree; the breach must then come
    // from the include's text alone.
    if (*c.header) write(c.header, c.headerInclude);
    auto v = Violations(dir.path());
    if (!*c.found) {
      EXPECT_TRUE(v.empty()) << c.file << " " << c.include << ":\n" << Joined(v);
      continue;
    }
    // Exactly one, so the included header must not be reported itself and one include must not
    // break two rules at once.
    ASSERT_EQ(v.size(), 1u) << c.file << " " << c.include << ":\n" << Joined(v);
    EXPECT_NE(v[0].find(c.found), std::string::npos) << v[0];
    EXPECT_TRUE(v[0].starts_with(std::string(c.file) + ":2: ")) << v[0];
  }
}

}  // namespace
}  // namespace brl::testing
