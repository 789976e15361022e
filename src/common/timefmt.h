#pragma once
// The one clock and time-text module: every point in time the program stores
// or reads back as text goes through here.
//
// Stored forms:
//   1. written by the program: "2026-09-05 14:30:12.5 +0100 BST"
//      (fraction only when non-zero, trailing zeros dropped; the zone's
//      abbreviation, or the offset again when it has none)
//   2. written by SQLite's CURRENT_TIMESTAMP: "2026-09-05 13:30:12" (UTC)
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brl::timefmt {

// Calendar fields of a time in its own zone.
struct Civil {
  int year = 1, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int weekday = 1;  // 0 = Sunday
  int yday = 0;     // 0-365
};

// A point in time with the zone it is shown in. A default-constructed Time is
// the zero time (0001-01-01 00:00:00 UTC), which means "unset".
class Time {
 public:
  Time() = default;

  // The current time in the machine's local zone.
  static Time Now();
  // An instant in UTC.
  static Time Unix(int64_t sec, int32_t nsec = 0);
  static Time UnixMilli(int64_t ms);
  // Calendar fields read in UTC, or at a fixed offset with a zone text.
  static Time FromCivilUTC(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                           int32_t nanos = 0);
  static Time FromCivil(int year, int month, int day, int hour, int minute, int second, int32_t nanos,
                        int32_t offsetSeconds, std::string zone);
  // Calendar fields read in the machine's local zone (mktime rules for gaps).
  static Time FromCivilLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                             int32_t nanos = 0);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int64_t UnixMillis() const;
  // Unix nanoseconds; saturates outside about 1678-2262.
  int64_t UnixNanos() const;
  int32_t Nanosecond() const { return nsec_; }
  // Seconds east of UTC.
  int32_t Offset() const { return off_; }
  // Zone abbreviation; "UTC" for UTC, "" for a bare numeric offset.
  std::string Zone() const;
  bool IsLocal() const { return local_; }

  // The same instant in UTC / in the local zone.
  Time UTC() const;
  Time Local() const;

  Civil Fields() const;
  Time Add(std::chrono::nanoseconds d) const;
  // Calendar arithmetic in the time's own zone (days may overflow months, like mktime).
  Time AddDate(int years, int months, int days) const;
  std::chrono::nanoseconds Sub(const Time& o) const;

  // Instant comparison; the zone is not compared.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return *this < o; }
  bool After(const Time& o) const { return o < *this; }
  friend bool operator==(const Time& a, const Time& b) { return a.Equal(b); }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroUnix;  // Unix seconds
  int32_t nsec_ = 0;
  int32_t off_ = 0;
  bool local_ = false;
  std::string zone_;  // empty with offset 0 means UTC
};

// Stored form 1: "2026-09-05 14:30:12.5 +0100 BST".
std::string FormatStored(const Time& t);
// RFC 3339 with up to nine fraction digits: "2026-09-05T13:30:12.5Z", "...+01:00".
std::string FormatRFC3339(const Time& t);
// "YYYY-MM-DD" of the time in its own zone.
std::string FormatDate(const Time& t);
// strftime over the time's own fields and zone (%Y %m %d %H %M %S %b %a %p %Z %z ...).
std::string Strftime(const Time& t, const char* format);

// The reading rule for a stored DATETIME text: form 1 (anything from "m=" on
// ignored), else one trailing "Z" dropped and the database's forms tried in
// order. No value for a text that is no time.
std::optional<Time> ParseStored(std::string_view text);
// Strict RFC 3339 (as JSON times are written); no value when it does not fit.
std::optional<Time> ParseRFC3339(std::string_view text);

// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" (written by hand, without the C
// library's time zone lock: every file answer writes one), and read back in
// that form and the two older ones.
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s);

}  // namespace brl::timefmt
