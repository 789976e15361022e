#include "logging/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "common/json.h"

namespace brl::logging {

namespace {

class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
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

std::mutex g_mu;
std::shared_ptr<Logger> g_logger;
// Replaced loggers stay alive: a thread may still hold the reference L() gave it.
std::vector<std::shared_ptr<Logger>> g_retired;

}  // namespace

std::shared_ptr<Sink> StderrSink() {
  static auto s = std::make_shared<FdSink>(2);
  return s;
}
std::shared_ptr<Sink> StdoutSink() {
  static auto s = std::make_shared<FdSink>(1);
  return s;
}

int64_t NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string RFC3339Local(int64_t ns) {
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec);
  if (frac) {
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

Logger::Logger(std::vector<std::shared_ptr<Sink>> sinks, bool json, Level min)
    : sinks_(std::move(sinks)), json_(json), min_(min) {}

void Logger::Log(Level lvl, std::string_view msg, const Attrs& attrs, std::source_location loc) {
  if (!Enabled(lvl)) return;
  std::string line;
  if (json_) {
    nlohmann::ordered_json rec;
    rec["time"] = RFC3339Local(NowUnixNanos());
    rec["level"] = LevelName(lvl);
    rec["source"] = {{"function", loc.function_name()}, {"file", loc.file_name()}, {"line", loc.line()}};
    rec["msg"] = std::string(msg);
    for (const auto& a : attrs) rec[a.key] = a.value;
    auto text = js::Dump(rec, {.escapeHTML = true});
    if (!text) {
      // A value that cannot be encoded (NaN) must not lose the record.
      nlohmann::ordered_json fallback = rec;
      for (const auto& a : attrs) fallback[a.key] = a.value.dump();
      text = js::Dump(fallback, {.escapeHTML = true});
    }
    line = text.value_or("{}");
  } else {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {} {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, LevelName(lvl), msg);
    for (const auto& a : attrs) line += " " + a.key + "=" + (a.value.is_string() ? a.value.get<std::string>() : a.value.dump());
  }
  line += '\n';
  std::lock_guard lk(mu_);
  for (auto& s : sinks_) s->Write(line);
}

Logger& L() {
  std::lock_guard lk(g_mu);
  if (!g_logger) g_logger = std::make_shared<Logger>(std::vector<std::shared_ptr<Sink>>{StderrSink()}, false, Level::Info);
  return *g_logger;
}

void SetLogger(std::shared_ptr<Logger> l) {
  std::lock_guard lk(g_mu);
  if (g_logger) g_retired.push_back(g_logger);
  g_logger = std::move(l);
}

}  // namespace brl::logging
