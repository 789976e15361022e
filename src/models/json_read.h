#pragma once
// Strict field readers for stored JSON: a value of the wrong type fails,
// null and missing keys leave the field as it is; and tables of a record's
// fields that write and read it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "common/json.h"
#include "common/timefmt.h"

namespace brl::models::jsonread {

inline bool Int(const js::ordered_json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

inline bool Float(const js::ordered_json& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  double v = it->get<double>();
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

inline bool Text(const js::ordered_json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A time is RFC 3339 text; text that does not parse fails.
inline bool Time(const js::ordered_json& obj, const char* key, timefmt::Time& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  auto t = timefmt::ParseRFC3339(it->get<std::string>());
  if (!t) return false;
  out = *t;
  return true;
}

inline bool Read(const js::ordered_json& obj, const char* key, int64_t& out) { return Int(obj, key, out); }
inline bool Read(const js::ordered_json& obj, const char* key, double& out) { return Float(obj, key, out); }
inline bool Read(const js::ordered_json& obj, const char* key, std::string& out) { return Text(obj, key, out); }
inline bool Read(const js::ordered_json& obj, const char* key, timefmt::Time& out) { return Time(obj, key, out); }

// One member of a record's stored form and its key. A record's table of
// fields is both its writer and its reader, so the two cannot name
// different keys or take them in another order.
template <class T>
struct Field {
  const char* key;
  std::variant<int64_t T::*, double T::*, std::string T::*, timefmt::Time T::*> member;
};

// An object of v's members under their keys, in the table's order; a time
// as RFC 3339 text.
template <class T, size_t N>
js::ordered_json WriteFields(const T& v, const Field<T> (&fields)[N]) {
  js::ordered_json j = js::ordered_json::object();
  for (const Field<T>& f : fields) {
    std::visit(
        [&](auto m) {
          if constexpr (std::is_same_v<decltype(m), timefmt::Time T::*>) j[f.key] = timefmt::FormatRFC3339(v.*m);
          else j[f.key] = v.*m;
        },
        f.member);
  }
  return j;
}

// Reads into v each member the table names, in its order, by the readers
// above; false at the first of the wrong type.
template <class T, size_t N>
bool ReadFields(const js::ordered_json& obj, T& v, const Field<T> (&fields)[N]) {
  for (const Field<T>& f : fields) {
    if (!std::visit([&](auto m) { return Read(obj, f.key, v.*m); }, f.member)) return false;
  }
  return true;
}

}  // namespace brl::models::jsonread
