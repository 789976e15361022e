#pragma once
// Column readers and query helpers shared by the repositories. A NULL where a column must hold a
// value, or a value that does not convert, fails with a conversion error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timefmt.h"
#include "db/database.h"

namespace brl::repo::scan {

// The Invalid error naming r's column col and why its value does not read.
Error ConversionError(const db::Row& r, int col, std::string_view detail);

// Each reads column col of r; a NULL fails unless the reader has an ifNull,
// and a value that does not convert fails with ConversionError.
Result<int64_t> Int(const db::Row& r, int col);                    // NULL fails
Result<int64_t> IntOr(const db::Row& r, int col, int64_t ifNull);  // NULL reads ifNull
Result<double> Float(const db::Row& r, int col);
Result<double> FloatOr(const db::Row& r, int col, double ifNull);
Result<bool> Bool(const db::Row& r, int col);
Result<bool> BoolOr(const db::Row& r, int col, bool ifNull);
Result<std::string> Text(const db::Row& r, int col);  // NULL fails
std::string TextOr(const db::Row& r, int col);        // NULL reads ""

// How a time column treats NULL and text that is no time.
enum class TimeRule {
  Strict,     // NULL and non-times fail
  NullZero,   // NULL reads zero, a non-time fails
  NullFails,  // NULL fails, a non-time reads zero
  Lenient,    // both read zero
};
// Column col as a time, by rule.
Result<timefmt::Time> Time(const db::Row& r, int col, TimeRule rule);

// A statement whose changed rows are not needed.
Status Exec(const db::DB& db, std::string_view sql, const db::Args& args = {});
// The integer in the first column of a one-row query, such as a COUNT or a SUM.
// Both as db::Database's Exec and QueryRow: any thread, errors as theirs;
// QueryInt's value converts as Int's.
Result<int64_t> QueryInt(const db::DB& db, std::string_view sql, const db::Args& args = {});

// Row readers over a row-reading function (Result<T>(const db::Row&)).
// Every row, in order; the first row that does not read fails the whole list.
template <class T, class F>
Result<std::vector<T>> All(const db::DB& db, std::string_view sql, const db::Args& args, F read) {
  std::vector<T> out;
  BRL_TRY(db->Query(sql, args, [&](const db::Row& r) -> Status {
    BRL_ASSIGN_OR_RETURN(T v, read(r));
    out.push_back(std::move(v));
    return Ok();
  }));
  return out;
}
// The first row; NoRows() when there is none.
template <class T, class F>
Result<T> One(const db::DB& db, std::string_view sql, const db::Args& args, F read) {
  std::optional<T> out;
  BRL_TRY(db->QueryRow(sql, args, [&](const db::Row& r) -> Status {
    BRL_ASSIGN_OR_RETURN(out, read(r));
    return Ok();
  }));
  return std::move(*out);
}
// The first row, or none (and no error) when there is none.
template <class T, class F>
Result<std::optional<T>> Optional(const db::DB& db, std::string_view sql, const db::Args& args, F read) {
  auto v = One<T>(db, sql, args, std::move(read));
  if (!v) {
    if (IsNotFound(v.error())) return std::optional<T>{};
    return Fail(v.error());
  }
  return std::optional<T>(std::move(*v));
}

}  // namespace brl::repo::scan
