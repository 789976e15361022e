/*
 * Turns database columns into C++ values under fixed rules for NULL and for text of the wrong
 * form. The plain readers refuse NULL, and the Or forms check for it first and then call the plain
 * reader. Failures pass through ConversionError, so a message names the column at fault.
 */
#include "repo/scan.h"
#include "common/strings.h"

#include <cmath>

#include <fmt/format.h>

namespace brl::repo::scan {

using str::ParseFloat;  // finite decimals only: a stored "inf" or "nan" is no price

Error ConversionError(const db::Row& r, int col, std::string_view detail) {
  return Error(fmt::format("sql: Scan error on column index {}, name \"{}\": {}", col, r.ColumnName(col), detail),
               ErrKind::Invalid);
}

namespace {

// A column read by read, or ifNull when it is NULL.
template <class T>
Result<T> NullOr(const db::Row& r, int col, T ifNull, Result<T> (*read)(const db::Row&, int)) {
  // The fallback stands in for NULL alone; a malformed value still fails in read.
  if (r.IsNull(col)) return ifNull;
  return read(r, col);
}

}  // namespace

Result<int64_t> Int(const db::Row& r, int col) {
  if (r.IsInteger(col)) return r.Int(col);
  if (r.IsNull(col)) return Fail(ConversionError(r, col, "converting NULL to int64 is unsupported"));
  // Whole reals read directly; a text must hold an integer.
  std::string t = r.Text(col);
  // Tried before the float path because a double can't hold every integer above 2^53 exactly.
  if (auto v = str::ParseInt(t)) return *v;
  // 3.0 reads as 3 while 3.5 fails. The bound lies just below int64's limit of about 9.22e18,
  // beyond which the cast would be undefined.
  if (auto f = ParseFloat(t); f && std::isfinite(*f) && std::floor(*f) == *f && std::fabs(*f) < 9.2e18)
    return static_cast<int64_t>(*f);
  return Fail(ConversionError(r, col, fmt::format("converting \"{}\" to int64: invalid syntax", t)));
}

Result<int64_t> IntOr(const db::Row& r, int col, int64_t ifNull) { return NullOr(r, col, ifNull, Int); }

Result<double> Float(const db::Row& r, int col) {
  if (r.IsNull(col)) return Fail(ConversionError(r, col, "converting NULL to float64 is unsupported"));
  // Reading through text lets an integer column serve too: 5 gives 5.0.
  std::string t = r.Text(col);
  if (auto f = ParseFloat(t)) return *f;
  return Fail(ConversionError(r, col, fmt::format("converting \"{}\" to float64: invalid syntax", t)));
}

Result<double> FloatOr(const db::Row& r, int col, double ifNull) { return NullOr(r, col, ifNull, Float); }

Result<bool> Bool(const db::Row& r, int col) {
  if (r.IsNull(col)) return Fail(ConversionError(r, col, "converting NULL to bool is unsupported"));
  std::string t = r.Text(col);
  // Numbers come first, so 2 is true and 0 is false; then the listed words, then fractions such as
  // 0.5, which is true. Other text, such as "yes", fails.
  if (auto v = str::ParseInt(t)) return *v != 0;
  if (t == "true" || t == "TRUE" || t == "True" || t == "t" || t == "T") return true;
  if (t == "false" || t == "FALSE" || t == "False" || t == "f" || t == "F") return false;
  if (auto f = ParseFloat(t)) return *f != 0;
  return Fail(ConversionError(r, col, fmt::format("couldn't convert \"{}\" into type bool", t)));
}

Result<bool> BoolOr(const db::Row& r, int col, bool ifNull) { return NullOr(r, col, ifNull, Bool); }

Result<std::string> Text(const db::Row& r, int col) {
  if (r.IsNull(col)) return Fail(ConversionError(r, col, "converting NULL to string is unsupported"));
  return r.Text(col);
}

// Needs no NULL check, as Row::Text gives "" for NULL.
std::string TextOr(const db::Row& r, int col) { return r.Text(col); }

Result<timefmt::Time> Time(const db::Row& r, int col, TimeRule rule) {
  // NULL and unreadable text are judged separately. Empty text isn't NULL, so it goes on to
  // ParseStored.
  if (r.IsNull(col)) {
    if (rule == TimeRule::NullZero || rule == TimeRule::Lenient) return timefmt::Time{};
    return Fail(ConversionError(r, col, "converting NULL to time.Time is unsupported"));
  }
  std::string t = r.Text(col);
  if (auto v = timefmt::ParseStored(t)) return *v;
  if (rule == TimeRule::NullFails || rule == TimeRule::Lenient) return timefmt::Time{};
  return Fail(ConversionError(
      r, col, fmt::format("unsupported Scan, storing driver.Value type string (\"{}\") into type *time.Time", t)));
}

Status Exec(const db::DB& db, std::string_view sql, const db::Args& args) {
  BRL_TRY(db->Exec(sql, args));
  return Ok();
}

Result<int64_t> QueryInt(const db::DB& db, std::string_view sql, const db::Args& args) {
  // A query that yields no row gives NoRows(), and a bare SUM over nothing fails as NULL, hence
  // the COALESCE in callers' SQL.
  return One<int64_t>(db, sql, args, [](const db::Row& r) { return Int(r, 0); });
}

}  // namespace brl::repo::scan
