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
  for (const auto& f : All())
    if (SameFieldName(f.first, name)) return &f.second;
  return nullptr;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : All())
    if (SameFieldName(f.first, name)) out.push_back(f.second);
  return out;
}

bool Headers::Has(std::string_view name) const { return Find(name) != nullptr; }

void Headers::Set(std::string_view name, std::string_view value) {
  // The first field of the name takes the value; any later ones go.
  size_t out = 0;
  bool done = false;
  for (size_t i = 0; i < n_; i++) {
    if (SameFieldName(fields_[i].first, name)) {
      if (done) continue;
      fields_[i].second.assign(value);
      done = true;
    }
    if (out != i) SwapFields(out, i);
    out++;
  }
  n_ = out;
  if (!done) Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (n_ < fields_.size()) {
    // A spare's strings keep their room: no allocation once they have grown.
    // An answer sets the same fields in the same order each time, so a spare
    // often holds the very text already, and a compare costs less than a copy.
    Field& f = fields_[n_];
    if (f.first != name) {
      f.first.assign(name);
      token_ &= ~Bit(n_);
    }
    if (f.second != value) f.second.assign(value);
  } else {
    // A file's answer carries about ten fields: room for them from the first.
    if (fields_.capacity() == 0) fields_.reserve(16);
    token_ &= ~Bit(n_);
    fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
  }
  n_++;
}

void Headers::SwapFields(size_t a, size_t b) {
  std::swap(fields_[a], fields_[b]);
  const uint64_t ta = token_ & Bit(a) ? Bit(b) : 0, tb = token_ & Bit(b) ? Bit(a) : 0;
  token_ = (token_ & ~(Bit(a) | Bit(b))) | ta | tb;
}

bool Headers::NameIsToken(size_t i) const {
  if (token_ & Bit(i)) return true;
  if (!IsToken(fields_[i].first)) return false;
  token_ |= Bit(i);
  return true;
}

void Headers::Del(std::string_view name) {
  size_t out = 0;
  for (size_t i = 0; i < n_; i++) {
    if (SameFieldName(fields_[i].first, name)) continue;
    if (out != i) SwapFields(out, i);
    out++;
  }
  n_ = out;
}

}  // namespace brl::http
