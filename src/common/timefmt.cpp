/*
 * Turns instants into calendar fields and text, and text back into instants. A Time holds Unix
 * seconds, a nanosecond part and the offset it is shown at; Fields adds that offset and splits the
 * sum into date and clock, which the formatters then print. The readers move a Cursor over the
 * text to fill a Parsed, and Build hands it to FromCivil, which takes the offset off again. Day
 * counts are computed here, while the rules of the machine's local zone come from the C library.
 * The HTTP date pair stands apart and works on system_clock time points.
 */
#include "common/timefmt.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace brl::timefmt {

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 86400 is 0, but
// FloorDiv(-1, 86400) is -1. Times before 1970 need this so that the remainder stays at 0 or
// above.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (any day count, month 1-12).
int64_t DaysFromCivil(int64_t y, int m, int64_t d) {
  // Years are counted from March, which puts the leap day last in its year. 1970-01-01 becomes
  // year 1969 with era 4, yoe 369 and doy 306, and the sum 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // d is simply added, so a day past the month's end runs on into the next month. FromCivil and
  // AddDate rely on that.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, again with years that start in March; mp 0 is March and mp 10 and
// 11 are January and February, which belong to the next calendar year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far in the 400-year era, so that the division by 365 does
  // not run a year ahead. For the era's last day, 146096, it is (146096 - 100 + 4 - 1) / 365 =
  // 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1-12, as it indexes the table; ParseDate checks the month before it calls this.
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// localtime_r is not required by POSIX to read the zone settings itself, so tzset has to run
// first. Concurrent first callers wait until it is done.
void EnsureTZ() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

struct LocalZone {
  int32_t offset = 0;
  std::string abbr;
};

LocalZone LocalAt(int64_t sec) {
  EnsureTZ();
  time_t tt = static_cast<time_t>(sec);
  struct tm tm {};
  // A time the C library cannot break down is shown as UTC instead of failing.
  if (!localtime_r(&tt, &tm)) return {0, "UTC"};
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// Works on the absolute value, so that -19800 gives "-05:30" and not a sign on both parts. Odd
// seconds of an offset are dropped.
std::string OffsetText(int32_t off, bool colon) {
  char sign = off < 0 ? '-' : '+';
  int32_t a = off < 0 ? -off : off;
  int h = a / 3600, m = (a % 3600) / 60;
  return colon ? fmt::format("{}{:02}:{:02}", sign, h, m) : fmt::format("{}{:02}{:02}", sign, h, m);
}

// ".5", ".123456789" or "" for whole seconds.
std::string FracText(int32_t nsec) {
  if (nsec == 0) return "";
  // The padding keeps leading zeros: 5000000 becomes "005000000" and then ".005". Expects nsec
  // within 0-999999999.
  std::string s = fmt::format("{:09}", nsec);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

std::string DateTimeText(const Civil& c, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", c.year, c.month, c.day, sep, c.hour, c.minute, c.second);
}

// ---- parsing

struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool Done() const { return i == s.size(); }
  bool Eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool Digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // Exactly n digits.
  bool Num(int n, int& out) {
    // On failure the digits already read stay consumed and out is untouched. Callers give up the
    // cursor then, or start a new one.
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (!Digit()) return false;
      v = v * 10 + (s[i++] - '0');
    }
    out = v;
    return true;
  }
  // One or two digits.
  bool Num12(int& out) {
    if (!Digit()) return false;
    int v = s[i++] - '0';
    if (Digit()) v = v * 10 + (s[i++] - '0');
    out = v;
    return true;
  }
};

struct Parsed {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
};

bool ParseDate(Cursor& c, Parsed& p) {
  if (!c.Num(4, p.year) || !c.Eat('-') || !c.Num(2, p.month) || !c.Eat('-') || !c.Num(2, p.day)) return false;
  // The month is tested first because DaysIn indexes a table with it.
  return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= DaysIn(p.year, p.month);
}

// hh:mm, then ":ss" and an optional fraction when withSeconds.
bool ParseClock(Cursor& c, Parsed& p, bool withSeconds) {
  if (!c.Num12(p.hour) || !c.Eat(':') || !c.Num(2, p.minute)) return false;
  if (withSeconds) {
    if (!c.Eat(':') || !c.Num(2, p.second)) return false;
    // A "." counts as a fraction only with a digit behind it; otherwise it is left in place and
    // the caller's next check rejects the text.
    if (c.i + 1 < c.s.size() && c.s[c.i] == '.' && c.s[c.i + 1] >= '0' && c.s[c.i + 1] <= '9') {
      ++c.i;
      int32_t ns = 0;
      int n = 0;
      while (c.Digit()) {
        // Digits past the ninth are read but dropped, which truncates and keeps ns within int32_t.
        if (n < 9) {
          ns = ns * 10 + (c.s[c.i] - '0');
          ++n;
        }
        ++c.i;
      }
      // Scales to nanoseconds: ".5" arrives as ns 5 with n 1, and eight multiplications make it
      // 500000000.
      for (; n < 9; ++n) ns *= 10;
      p.nanos = ns;
    }
  }
  return p.hour < 24 && p.minute < 60 && p.second < 60;
}

// Sign, hh, optional ':' (as asked), mm.
bool ParseOffset(Cursor& c, bool colon, int32_t& off) {
  int sign;
  if (c.Eat('+')) sign = 1;
  else if (c.Eat('-')) sign = -1;
  else return false;
  int h, m;
  if (!c.Num(2, h)) return false;
  if (colon && !c.Eat(':')) return false;
  if (!c.Num(2, m) || m >= 60) return false;
  // "-0530" gives -(5 * 3600 + 30 * 60) = -19800. The hours have no upper limit here; ParseRFC3339
  // adds its own.
  off = sign * (h * 3600 + m * 60);
  return true;
}

Time Build(const Parsed& p, int32_t off, std::string zone) {
  return Time::FromCivil(p.year, p.month, p.day, p.hour, p.minute, p.second, p.nanos, off, std::move(zone));
}

bool IsZoneChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-';
}

// "2026-09-05 14:30:12.5 +0100 BST"
std::optional<Time> ParseForm1(std::string_view s) {
  Cursor c{s};
  Parsed p;
  int32_t off = 0;
  if (!ParseDate(c, p) || !c.Eat(' ') || !ParseClock(c, p, true) || !c.Eat(' ') || !ParseOffset(c, false, off) ||
      !c.Eat(' '))
    return std::nullopt;
  std::string_view zone = s.substr(c.i);
  if (zone.empty() || zone.size() > 16) return std::nullopt;
  for (char ch : zone)
    if (!IsZoneChar(ch)) return std::nullopt;
  // A zone without a name repeats its offset; keep no name then.
  std::string name = (zone.front() == '+' || zone.front() == '-') ? "" : std::string(zone);
  return Build(p, off, std::move(name));
}

std::string_view TrimBlanks(std::string_view s) {
  auto sp = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- Time

Time Time::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Unix gives a UTC value; Local then looks up the offset in force at that instant.
  return Unix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec)).Local();
}

Time Time::Unix(int64_t sec, int32_t nsec) {
  Time t;
  // Carries whole seconds out of nsec in either direction, so nsec_ ends up in 0-999999999.
  // Unix(10, -1) becomes 9 s and 999999999 ns. Comparison and formatting depend on that range.
  sec += FloorDiv(nsec, 1000000000);
  nsec = static_cast<int32_t>(nsec - FloorDiv(nsec, 1000000000) * 1000000000);
  t.sec_ = sec;
  t.nsec_ = nsec;
  return t;
}

Time Time::UnixMilli(int64_t ms) {
  // -1 ms becomes second -1 plus 999 ms, so the product stays positive and below one second.
  return Unix(FloorDiv(ms, 1000), static_cast<int32_t>((ms - FloorDiv(ms, 1000) * 1000) * 1000000));
}

Time Time::FromCivilUTC(int year, int month, int day, int hour, int minute, int second, int32_t nanos) {
  return FromCivil(year, month, day, hour, minute, second, nanos, 0, "");
}

Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int32_t nanos,
                     int32_t offsetSeconds, std::string zone) {
  // Normalise the month so that DaysFromCivil sees 1-12.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 13 moves to January of the next year and month 0 to December of the year before.
  int64_t y = year + FloorDiv(m0, 12);
  int m = static_cast<int>(m0 - FloorDiv(m0, 12) * 12) + 1;
  int64_t local = DaysFromCivil(y, m, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // The fields were counted as if they were UTC, so the offset comes off: 14:30 at +3600 is the
  // instant 13:30 UTC.
  Time t = Unix(local - offsetSeconds, nanos);
  t.off_ = offsetSeconds;
  // UTC has one representation, offset 0 with no name, and Zone turns it back into "UTC".
  t.zone_ = (offsetSeconds == 0 && zone == "UTC") ? "" : std::move(zone);
  return t;
}

Time Time::FromCivilLocal(int year, int month, int day, int hour, int minute, int second, int32_t nanos) {
  EnsureTZ();
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out for itself whether daylight saving applies on that
  // date.
  tm.tm_isdst = -1;
  time_t tt = mktime(&tm);
  return Unix(static_cast<int64_t>(tt), nanos).Local();
}

// nsec_ is not negative, so this rounds down before 1970 too and gives back what UnixMilli was
// given.
int64_t Time::UnixMillis() const { return sec_ * 1000 + nsec_ / 1000000; }

int64_t Time::UnixNanos() const {
  // One second short of the limit, to leave room for nsec_: 9223372036 s plus 999999999 ns would
  // already overflow.
  constexpr int64_t kMax = INT64_MAX / 1000000000 - 1;
  if (sec_ > kMax) return INT64_MAX;
  if (sec_ < -kMax) return INT64_MIN;
  return sec_ * 1000000000 + nsec_;
}

std::string Time::Zone() const {
  // A local time at offset 0 without an abbreviation is not called UTC; it yields "" and the
  // formatters print the offset.
  if (zone_.empty() && off_ == 0 && !local_) return "UTC";
  return zone_;
}

Time Time::UTC() const {
  Time t = *this;
  t.off_ = 0;
  t.zone_.clear();
  t.local_ = false;
  return t;
}

Time Time::Local() const {
  Time t = *this;
  // Depends on the instant alone, so the offset and name held before have no influence.
  LocalZone z = LocalAt(sec_);
  t.off_ = z.offset;
  t.zone_ = z.abbr;
  t.local_ = true;
  return t;
}

Civil Time::Fields() const {
  Civil c;
  int64_t local = sec_ + off_;
  // Rounding down keeps rem in 0-86399 for times before 1970 as well.
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>((rem % 3600) / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanos = nsec_;
  // days % 7 lies in -6 to 6, and adding 11 makes it positive: day 0 gives 11 % 7 = 4, Thursday,
  // and day -1 gives 10 % 7 = 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1));
  return c;
}

Time Time::Add(std::chrono::nanoseconds d) const {
  int64_t n = d.count();
  Time t = *this;
  int64_t s = t.sec_ + n / 1000000000;
  int64_t ns = t.nsec_ + n % 1000000000;
  Time u = Unix(s, static_cast<int32_t>(ns));  // |ns| < 2e9 fits
  // Only the instant is taken from u, which is in UTC; t keeps its own offset and name.
  t.sec_ = u.sec_;
  t.nsec_ = u.nsec_;
  // The step may cross a daylight saving change, so a local time has its offset looked up again.
  return local_ ? t.Local() : t;
}

Time Time::AddDate(int years, int months, int days) const {
  Civil c = Fields();
  int64_t m0 = static_cast<int64_t>(c.month) - 1 + months;
  int64_t y = c.year + years + FloorDiv(m0, 12);
  int m = static_cast<int>(m0 - FloorDiv(m0, 12) * 12) + 1;
  // The day is not clamped to the new month: 31 January 2026 plus one month is counted as 31
  // February, which is 3 March.
  int64_t dayNum = DaysFromCivil(y, m, int64_t{c.day} + days);
  if (local_) {
    int yy, mm, dd;
    CivilFromDays(dayNum, yy, mm, dd);
    // Keeps the wall clock time and lets mktime find the offset for the new date, so a day across
    // a daylight saving change may last 23 or 25 hours.
    return FromCivilLocal(yy, mm, dd, c.hour, c.minute, c.second, c.nanos);
  }
  Time t = *this;
  int64_t local = dayNum * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second;
  t.sec_ = local - off_;
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
  // The nanosecond part may be negative and still adds up: 1.2 s minus 0.9 s is 1 s - 700000000 ns
  // = 0.3 s.
  return std::chrono::seconds(sec_ - o.sec_) + std::chrono::nanoseconds(nsec_ - o.nsec_);
}

// ---- formatting

std::string FormatStored(const Time& t) {
  Civil c = t.Fields();
  std::string zone = t.Zone();
  // With no name the offset is written twice, "+0100 +0100", which ParseForm1 reads back as a zone
  // without a name.
  if (zone.empty()) zone = OffsetText(t.Offset(), false);
  return DateTimeText(c, ' ') + FracText(c.nanos) + " " + OffsetText(t.Offset(), false) + " " + zone;
}

std::string FormatRFC3339(const Time& t) {
  Civil c = t.Fields();
  return DateTimeText(c, 'T') + FracText(c.nanos) + (t.Offset() == 0 ? std::string("Z") : OffsetText(t.Offset(), true));
}

std::string FormatDate(const Time& t) {
  Civil c = t.Fields();
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string Strftime(const Time& t, const char* format) {
  Civil c = t.Fields();
  std::string zone = t.Zone();
  if (zone.empty()) zone = OffsetText(t.Offset(), false);
  struct tm tm {};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_wday = c.weekday;
  tm.tm_yday = c.yday;
  tm.tm_isdst = 0;  // glibc leaves %z empty for a negative value
  tm.tm_gmtoff = t.Offset();
  // tm keeps only the pointer, so zone has to live until the last strftime call.
  tm.tm_zone = zone.c_str();
  std::string out(64 + std::strlen(format) * 4, '\0');
  for (int tries = 0; tries < 4; ++tries) {
    size_t n = strftime(out.data(), out.size(), format, &tm);
    // strftime returns 0 both for a buffer that is too small and for an empty result. An empty
    // format is settled at once; otherwise the buffer grows fourfold, and after four tries the
    // answer is "".
    if (n > 0 || format[0] == '\0') {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);
  }
  return "";
}

// ---- reading

std::optional<Time> ParseStored(std::string_view text) {
  std::string_view s = text;
  // Cut before trimming, because the blank left in front of "m=" would fail the zone name check.
  if (size_t m = s.find("m="); m != std::string_view::npos && m > 0) s = s.substr(0, m);
  s = TrimBlanks(s);
  if (auto t = ParseForm1(s)) return t;

  // Done only after form 1 has failed, since a zone name may itself end in "Z".
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  // The database layer's forms, first fit wins.
  struct Form {
    char sep;
    bool seconds;
    bool offset;
    bool clock;
  };
  static constexpr Form kForms[] = {
      {' ', true, true, true},   {'T', true, true, true},   {' ', true, false, true},   {'T', true, false, true},
      {' ', false, false, true}, {'T', false, false, true}, {' ', false, false, false},
  };
  for (const Form& f : kForms) {
    // Each form starts over with fresh state, as a failed one leaves the cursor in mid-text.
    Cursor c{s};
    Parsed p;
    int32_t off = 0;
    if (!ParseDate(c, p)) return std::nullopt;  // every form starts with the date
    if (f.clock) {
      if (!c.Eat(f.sep) || !ParseClock(c, p, f.seconds)) continue;
      if (f.offset && !ParseOffset(c, true, off)) continue;
    }
    // Text left over means the wrong form. "2026-09-05 13:30" fails the forms with seconds and
    // fits the fifth; a bare date fits the last and means midnight UTC.
    if (!c.Done()) continue;
    return Build(p, off, "");
  }
  return std::nullopt;
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  Cursor c{s};
  Parsed p;
  if (!ParseDate(c, p) || !c.Eat('T')) return std::nullopt;
  // Two hour digits are required here, while ParseClock also takes one.
  if (!c.Num(2, p.hour) || !c.Eat(':') || !c.Num(2, p.minute) || !c.Eat(':') || !c.Num(2, p.second))
    return std::nullopt;
  if (c.Eat('.')) {
    if (!c.Digit()) return std::nullopt;
    int32_t ns = 0;
    int n = 0;
    while (c.Digit()) {
      // A tenth fraction digit is an error here, where ParseClock drops it.
      if (n >= 9) return std::nullopt;
      ns = ns * 10 + (c.s[c.i++] - '0');
      ++n;
    }
    for (; n < 9; ++n) ns *= 10;
    p.nanos = ns;
  }
  if (p.hour >= 24 || p.minute >= 60 || p.second >= 60) return std::nullopt;
  int32_t off = 0;
  if (!c.Eat('Z')) {
    // Bounds the offset to less than 24 hours either way: "-23:59" passes and "+24:00" does not.
    if (!ParseOffset(c, true, off) || off / 3600 >= 24 || off / 3600 <= -24) return std::nullopt;
  }
  if (!c.Done()) return std::nullopt;
  return Build(p, off, "");
}

// ---- HTTP dates

namespace {
// HTTP dates, locale-independent: the program's GUI toolkit may set a locale.
constexpr const char* kHTTPDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kHTTPMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Gives 0-11 as tm_mon wants it, or -1 for an unknown name. The match is case-sensitive.
int HTTPMonth(const char* m) {
  for (int i = 0; i < 12; i++)
    if (std::strncmp(m, kHTTPMonths[i], 3) == 0) return i;
  return -1;
}
}  // namespace

// Calendar arithmetic rather than gmtime_r: that takes the C library's time
// zone lock, which every request serving a file would contend for.
std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, not a cast, so that a time before 1970 falls into the right second and day.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) y = 0;  // outside what the form can say
  // "Sun, 06 Nov 1994 08:49:37 GMT", written by hand: this runs for every file answer.
  std::string out = "Www, DD Mmm YYYY HH:MM:SS GMT";
  auto two = [&](size_t at, unsigned v) {
    out[at] = static_cast<char>('0' + v / 10 % 10);
    out[at + 1] = static_cast<char>('0' + v % 10);
  };
  std::memcpy(out.data(), kHTTPDays[weekday{day}.c_encoding()], 3);
  two(5, static_cast<unsigned>(ymd.day()));
  // Maps months 1-12 to indexes 0-11: November gives (11 + 11) % 12 = 10.
  std::memcpy(out.data() + 8, kHTTPMonths[(static_cast<unsigned>(ymd.month()) + 11) % 12], 3);
  two(12, static_cast<unsigned>(y) / 100);
  two(14, static_cast<unsigned>(y) % 100);
  two(17, static_cast<unsigned>(hms.hours().count()));
  two(20, static_cast<unsigned>(hms.minutes().count()));
  two(23, static_cast<unsigned>(hms.seconds().count()));
  return out;
}

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view sv) {
  if (sv.size() > 64) return std::nullopt;
  std::string s(sv);
  std::tm tm{};
  char wd[16] = {}, mon[4] = {}, tz[4] = {};
  int day = 0, year = 0, h = 0, mi = 0, sec = 0, n = 0;
  bool ok = false;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &mi, &sec, tz, &n) == 8 &&
      static_cast<size_t>(n) == s.size() && std::strcmp(tz, "GMT") == 0) {
    ok = true;
  } else if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &mi, &sec,
                         tz, &n) == 8 &&
             static_cast<size_t>(n) == s.size() && std::strcmp(tz, "GMT") == 0) {
    // RFC 850: two-digit year
    year += year < 70 ? 2000 : 1900;
    ok = true;
  } else if (std::sscanf(s.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", wd, mon, &day, &h, &mi, &sec, &year, &n) == 7 &&
             static_cast<size_t>(n) == s.size()) {
    ok = true;  // asctime
  }
  if (!ok) return std::nullopt;
  int m = HTTPMonth(mon);
  // The day is not checked against the month; timegm carries 31 November to 1 December, and second
  // 60 to the next minute.
  if (m < 0 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 60 || year < 1601) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, where mktime would apply the local zone.
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace brl::timefmt
