// HTTP dates, locale-independent: the program's GUI toolkit may set a locale.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "http/files.h"

namespace brl::http {

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
int Month(const char* m) {
  for (int i = 0; i < 12; i++)
    if (std::strncmp(m, kMonths[i], 3) == 0) return i;
  return -1;
}
}  // namespace

// Calendar arithmetic rather than gmtime_r: that takes the C library's time
// zone lock, which every request serving a file would contend for.
std::string FormatHTTPDate(FileTime t) {
  using namespace std::chrono;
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
  std::memcpy(out.data(), kDays[weekday{day}.c_encoding()], 3);
  two(5, static_cast<unsigned>(ymd.day()));
  std::memcpy(out.data() + 8, kMonths[(static_cast<unsigned>(ymd.month()) + 11) % 12], 3);
  two(12, static_cast<unsigned>(y) / 100);
  two(14, static_cast<unsigned>(y) % 100);
  two(17, static_cast<unsigned>(hms.hours().count()));
  two(20, static_cast<unsigned>(hms.minutes().count()));
  two(23, static_cast<unsigned>(hms.seconds().count()));
  return out;
}

std::optional<FileTime> ParseHTTPDate(std::string_view sv) {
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
  int m = Month(mon);
  if (m < 0 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 60 || year < 1601) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace brl::http
