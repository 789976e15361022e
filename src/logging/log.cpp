#include "logging/log.h"

#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "common/json.h"
#include "common/paths.h"
#include "common/timefmt.h"
#include "logging/rotate.h"

namespace brl::logging {

namespace {

class FdWriter final : public Sink {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view line) override {
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n <= 0) return;  // no terminal attached: the record is simply not shown here
      line.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

const char* LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::mutex loggerMu;  // guards currentLogger and retiredLoggers
std::shared_ptr<Logger> currentLogger;
// Replaced loggers stay alive: a thread may still hold the reference L() gave it.
std::vector<std::shared_ptr<Logger>> retiredLoggers;

}  // namespace

std::shared_ptr<Sink> StderrSink() {
  static auto s = std::make_shared<FdWriter>(2);
  return s;
}
std::shared_ptr<Sink> StdoutSink() {
  static auto s = std::make_shared<FdWriter>(1);
  return s;
}
std::shared_ptr<Sink> FdSink(int fd) { return std::make_shared<FdWriter>(fd); }

Logger::Logger(std::vector<std::shared_ptr<Sink>> sinks, bool json, Level min)
    : sinks_(std::move(sinks)), json_(json), min_(min) {}

void Logger::Log(Level lvl, std::string_view msg, const Attrs& attrs, std::source_location loc) {
  if (!Enabled(lvl)) return;
  std::string line;
  if (json_) {
    // Written by hand so the keys keep this order and a repeated key is kept
    // as written instead of replacing an earlier one.
    const js::DumpOptions o{.escapeHTML = true};
    line.reserve(160 + msg.size());
    line += "{\"time\":";
    line += js::Quote(timefmt::FormatRFC3339(timefmt::Time::Now()), o);
    line += ",\"level\":";
    line += js::Quote(LevelName(lvl), o);
    line += ",\"source\":{\"function\":";
    line += js::Quote(loc.function_name(), o);
    line += ",\"file\":";
    line += js::Quote(loc.file_name(), o);
    line += ",\"line\":";
    line += std::to_string(loc.line());
    line += "},\"msg\":";
    line += js::Quote(msg, o);
    for (const auto& a : attrs) {
      line += ',';
      line += js::Quote(a.key, o);
      line += ':';
      auto v = js::Dump(a.value, o);
      // A value that cannot be encoded (NaN) must not lose the record.
      line += v ? *v : js::Quote("!ERROR:" + v.error().message(), o);
    }
    line += '}';
  } else {
    line = fmt::format("{} {} {}", timefmt::Strftime(timefmt::Time::Now(), "%Y/%m/%d %H:%M:%S"), LevelName(lvl), msg);
    for (const auto& a : attrs)
      line += " " + a.key + "=" + (a.value.is_string() ? a.value.get<std::string>() : a.value.dump());
  }
  line += '\n';
  std::lock_guard lk(mu_);
  for (auto& s : sinks_) s->Write(line);
}

Logger& L() { return *Current(); }

std::shared_ptr<Logger> Current() {
  std::lock_guard lk(loggerMu);
  if (!currentLogger)
    currentLogger = std::make_shared<Logger>(std::vector<std::shared_ptr<Sink>>{StderrSink()}, false, Level::Info);
  return currentLogger;
}

void Print(std::string_view msg, std::source_location loc) { L().Log(Level::Info, msg, {}, loc); }

std::string FilePath(std::string_view dir) { return paths::Join(dir, "brindlow.log"); }

Result<std::shared_ptr<Logger>> Init(std::string_view dir, const InitOptions& opt) {
  BRL_TRY(paths::MkdirAll(dir, 0777));
  // Standard output may be a pipe whose reader is gone; that write must fail
  // quietly instead of ending the process with SIGPIPE.
  struct sigaction cur {};
  if (::sigaction(SIGPIPE, nullptr, &cur) == 0 && cur.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  RotateOptions ro = opt.rotate ? *opt.rotate : RotateOptions{};
  auto file = std::make_shared<RotatingFile>(FilePath(dir), std::move(ro));
  auto console = opt.console ? opt.console : StdoutSink();
  auto logger = std::make_shared<Logger>(std::vector<std::shared_ptr<Sink>>{file, console}, true, Level::Info);
  SetLogger(logger);
  return logger;
}

void SetLogger(std::shared_ptr<Logger> l) {
  std::lock_guard lk(loggerMu);
  if (currentLogger) retiredLoggers.push_back(currentLogger);
  currentLogger = std::move(l);
}

}  // namespace brl::logging
