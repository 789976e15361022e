#pragma once
// Column readers and query helpers shared by the repositories. A NULL where a column must hold a
// value, or a value that does not convert, fails with a conversion error.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/timefmt.h"
#include "db/database.h"

namespace brl::repo::scan {

Error ConversionError(const db::Row& r, int col, std::string_view detail);

Result<int64_t> Int(const db::Row& r, int col);                     // NULL fails
Result<int64_t> IntOr(const db::Row& r, int col, int64_t ifNull);  // NULL reads ifNull
Result<double> Float(const db::Row& r, int col);
Result<double> FloatOr(const db::Row& r, int col, double ifNull);
Result<bool> Bool(const db::Row& r, int col);
Result<bool> BoolOr(const db::Row& r, int col, bool ifNull);
Result<std::string> Text(const db::Row& r, int col);  // NULL fails
std::string TextOr(const db::Row& r, int col);        // NULL reads ""

// How a time column treats NULL and text that is no time.
enum class TimeRule {
  Strict,        // NULL and non-times fail
  NullZero,      // NULL reads zero, a non-time fails
  NullFails,     // NULL fails, a non-time reads zero
  Lenient,       // both read zero
};
Result<timefmt::Time> Time(const db::Row& r, int col, TimeRule rule);

// A statement whose changed rows are not needed.
Status Exec(const db::DB& db, std::string_view sql, const db::Args& args = {});
// The integer in the first column of a one-row query, such as a COUNT or a SUM.
Result<int64_t> QueryInt(const db::DB& db, std::string_view sql, const db::Args& args = {});

}  // namespace brl::repo::scan
