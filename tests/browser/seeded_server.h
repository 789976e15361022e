#pragma once
// What every browser-test server does around its own routes: a real database
// in the temporary folder the runner names, the program's static files, staff
// accounts, the "/__control/*" split, and serving on 127.0.0.1 until the
// runner closes standard input.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/paths.h"
#include "db/database.h"
#include "http/files.h"
#include "http/handler.h"
#include "server/deps.h"

namespace brl::testing {

struct SeededServer {
  std::string dir;  // the runner's temporary folder
  config::Paths paths;
  db::DB database;
  std::shared_ptr<http::MemFS> files;  // the program's own static files

  // Deps with the database and paths; the rest is each server's own.
  server::Deps Deps() const;
};

// Reads "<program> <temp dir>", makes the program's folders there (and
// extraDirs), opens the database with the first administrator's password
// "browser-admin" and loads the static files. On failure it has printed why.
Result<SeededServer> OpenSeededServer(int argc, char** argv, const std::vector<std::string>& extraDirs = {});

// A staff account with a real password hash.
Status AddUser(const db::DB& d, std::string username, std::string name, std::string role, std::string_view password);

// Prints "<what>: <message>" and gives the exit code 1.
int SetupFailed(std::string_view what, const Error& e);

// "/__control/<rest>" goes to control as "/<rest>"; everything else to app.
http::Handler WithControl(http::Handler app, http::Handler control);

struct ServeOptions {
  // The desktop window's own listener, announced as "window <url> <secret>".
  http::Handler window;
  std::string windowSecret;
  // Runs once standard input has closed, before the listeners shut down.
  std::function<void()> onStdinClosed;
};

// Listens on 127.0.0.1, prints "listening on http://127.0.0.1:<port>", serves
// until standard input closes and ends the process. Returns only on failure.
int ServeUntilStdinCloses(http::Handler lan, const ServeOptions& opt = {});

}  // namespace brl::testing
