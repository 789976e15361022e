#pragma once
// The structured log: one JSON object per line with "time", "level",
// "source", "msg", then the call's attributes in order.
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace brl::logging {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string key;
  nlohmann::ordered_json value;

  template <class V>
  Attr(std::string k, V&& v) : key(std::move(k)) {
    using D = std::decay_t<V>;
    if constexpr (std::is_same_v<D, Error>) {
      value = v.message();  // an error logs as its message text
    } else if constexpr (std::is_same_v<D, std::string_view>) {
      value = std::string(v);
    } else {
      value = std::forward<V>(v);
    }
  }
};
using Attrs = std::vector<Attr>;

// Where finished lines go. Write never reports failure: logging never fails its caller.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;  // line ends with '\n'
};

class Logger {
 public:
  // json=false writes plain text ("2026/09/05 14:30:12 INFO msg key=value").
  Logger(std::vector<std::shared_ptr<Sink>> sinks, bool json, Level min);

  void Log(Level lvl, std::string_view msg, const Attrs& attrs, std::source_location loc);

  void Debug(std::string_view msg, const Attrs& attrs = {},
             std::source_location loc = std::source_location::current()) {
    Log(Level::Debug, msg, attrs, loc);
  }
  void Info(std::string_view msg, const Attrs& attrs = {}, std::source_location loc = std::source_location::current()) {
    Log(Level::Info, msg, attrs, loc);
  }
  void Warn(std::string_view msg, const Attrs& attrs = {}, std::source_location loc = std::source_location::current()) {
    Log(Level::Warn, msg, attrs, loc);
  }
  void Error(std::string_view msg, const Attrs& attrs = {},
             std::source_location loc = std::source_location::current()) {
    Log(Level::Error, msg, attrs, loc);
  }

  bool Enabled(Level lvl) const { return lvl >= min_; }
  bool json() const { return json_; }

 private:
  std::mutex mu_;  // serialises writes to the sinks, so lines never interleave
  std::vector<std::shared_ptr<Sink>> sinks_;
  bool json_;
  Level min_;
};

// The application logger once Init has succeeded, else the default logger
// (plain text on standard error).
Logger& L();
// Installs a logger as the application logger (Init does this; tests may too).
void SetLogger(std::shared_ptr<Logger> l);
// The application logger as a shared handle (the default logger before Init).
std::shared_ptr<Logger> Current();

// Writes to standard error; used by the default logger.
std::shared_ptr<Sink> StderrSink();
std::shared_ptr<Sink> StdoutSink();
// Writes to a file descriptor, ignoring failures (a window process may have no
// standard output).
std::shared_ptr<Sink> FdSink(int fd);

struct RotateOptions;

struct InitOptions {
  // Size, count, age and compression of the rotating log file; 5 MiB, 3 kept,
  // 28 days, gzip when left as they are.
  std::shared_ptr<RotateOptions> rotate;
  // Where each record goes after the log file; standard output when unset.
  std::shared_ptr<Sink> console;
};

// The current log file of a logs folder: dir joined with "brindlow.log".
std::string FilePath(std::string_view dir);

// Creates dir (0777, with parents) and installs the application logger: JSON
// records at level Information and above, written to the rotating file
// FilePath(dir) first, then to standard output. Gives the error of creating
// dir, and then creates nothing else.
Result<std::shared_ptr<Logger>> Init(std::string_view dir, const InitOptions& opt = {});

// The process's plain logger: one line with the message alone. Before Init it
// is plain text on standard error; after Init an Information record.
void Print(std::string_view msg, std::source_location loc = std::source_location::current());

// The desktop window host's logger interface over the application logger:
// each operation writes the message alone at its level. Fatal logs at Error
// level and does not end the process.
struct HostLogAdapter {
  std::shared_ptr<Logger> l;  // the application logger when null

  void Print(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Info, msg, {}, loc);
  }
  void Trace(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Debug, msg, {}, loc);
  }
  void Debug(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Debug, msg, {}, loc);
  }
  void Info(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Info, msg, {}, loc);
  }
  void Warning(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Warn, msg, {}, loc);
  }
  void Error(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Error, msg, {}, loc);
  }
  void Fatal(std::string_view msg, std::source_location loc = std::source_location::current()) const {
    log().Log(Level::Error, msg, {}, loc);
  }

 private:
  Logger& log() const { return l ? *l : L(); }
};

}  // namespace brl::logging
