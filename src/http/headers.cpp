#include "http/headers.h"

#include <array>
#include <tuple>

namespace brl::http {

namespace {
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7f; c++)
    t[c] = std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
  return t;
}();
}  // namespace

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  // Four bytes a step: every field name of every answer is looked at.
  auto ok = [&s](size_t i) { return kTokenChars[static_cast<unsigned char>(s[i])]; };
  size_t i = 0;
  for (; i + 4 <= s.size(); i += 4)
    if (!(ok(i) & ok(i + 1) & ok(i + 2) & ok(i + 3))) return false;
  for (; i < s.size(); i++)
    if (!ok(i)) return false;
  return true;
}

std::string Headers::Get(std::string_view name) const {
  const std::string* v = Find(name);
  return v ? *v : std::string();
}

const std::string* Headers::Find(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameFieldName(f.first, name)) return &f.second;
  return nullptr;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_)
    if (SameFieldName(f.first, name)) out.push_back(f.second);
  return out;
}

bool Headers::Has(std::string_view name) const { return Find(name) != nullptr; }

void Headers::Set(std::string_view name, std::string_view value) {
  bool done = false;
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (SameFieldName(it->first, name)) {
      if (!done) {
        it->second.assign(value);
        done = true;
        ++it;
      } else {
        it = fields_.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!done) Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  // A file's answer carries about ten fields: room for them from the first.
  if (fields_.capacity() == 0) fields_.reserve(16);
  fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return SameFieldName(f.first, name); });
}

}  // namespace brl::http
