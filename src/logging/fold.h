#pragma once
// Lines a remote device can cause at will (failed sign-ins, refused
// connections, bad requests, refusals for too many tries): the first few of
// an address in a minute are written whole, the rest are counted, and one
// summary line per address and minute says how many were left out. A flood
// from many addresses thus writes a bounded number of lines a minute and
// cannot push the earlier log out of the rotated files.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>

#include "logging/log.h"

namespace brl::logging {

// Whole lines one address may have written in a minute; the rest fold.
inline constexpr int kWholePerAddress = 10;
// Whole lines of all addresses together in a minute; past them every line
// folds, so that thousands of addresses still write a bounded log.
inline constexpr int kWholePerMinute = 200;
// Addresses with a summary line of their own in a minute; those past them
// share one summary, so the count of summaries is bounded too.
inline constexpr size_t kSummedAddresses = 500;

class Folder {
 public:
  // to: the logger written to (when null, the application logger at each
  // line; installing another one begins the counts anew). nowNanos: the
  // clock (the system clock when unset).
  explicit Folder(std::shared_ptr<Logger> to = nullptr, std::function<int64_t()> nowNanos = {});
  ~Folder();  // writes the summaries still held

  // The line, whole or counted for address's summary of this minute.
  void Log(Level lvl, std::string_view address, std::string_view msg, const Attrs& attrs,
           std::source_location loc = std::source_location::current());
  void Warn(std::string_view address, std::string_view msg, const Attrs& attrs = {},
            std::source_location loc = std::source_location::current()) {
    Log(Level::Warn, address, msg, attrs, loc);
  }
  void Info(std::string_view address, std::string_view msg, const Attrs& attrs = {},
            std::source_location loc = std::source_location::current()) {
    Log(Level::Info, address, msg, attrs, loc);
  }

  // Writes the summaries of the minute held so far.
  void Flush();

 private:
  struct Held {
    int whole = 0;  // lines written whole this minute
    int64_t folded = 0;
    std::map<std::string, int64_t> by_msg;  // folded lines per message
  };
  int64_t Minute() const;
  // Under mu_: summaries out, counts cleared.
  void FlushLocked();
  std::shared_ptr<Logger> to_;
  std::shared_ptr<Logger> target_;  // where the held minute's summaries go
  std::function<int64_t()> now_;
  std::mutex mu_;
  int64_t minute_ = -1;  // the minute held, in minutes since the epoch
  int whole_ = 0;        // whole lines of all addresses this minute
  std::unordered_map<std::string, Held> held_;
  Held others_;  // the addresses past kSummedAddresses, together
};

// The process's folder over the application logger, for the lines of the
// LAN server and the sign-in. It lives until the process ends.
Folder& Folded();

}  // namespace brl::logging
