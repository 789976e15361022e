// Percent-encoding and request targets, through Boost.URL but for plain paths.
#include <algorithm>
#include <array>

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url_view.hpp>

#include "http/request.h"
#include "http/values.h"

namespace urls = boost::urls;

namespace brl::http {

namespace {

// Decodes the whole string or fails. The view checks every escape up front, so "%zz" or a cut-off
// "%4" ends here with an error and the decode below sees only well-formed input. A "+" becomes a
// space only when plus_is_space is set, as in queries; in a path it stands for itself.
Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  auto pv = urls::make_pct_string_view(urls::string_view(s.data(), s.size()));
  if (!pv) return Fail("invalid URL escape in \"" + std::string(s) + "\"", ErrKind::Invalid);
  urls::encoding_opts opt;
  opt.space_as_plus = plus_is_space;
  return pv->decode(opt);
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

// A bad pair is skipped, the rest still parsed and the first error kept beside the values:
// "a=1&b;c&e=2" gives a=1 and e=2 plus the semicolon error.
ParsedValues ParseQuery(std::string_view raw) {
  ParsedValues out;
  size_t i = 0;
  // i may equal the size, for empty input or after a trailing "&"; that pass finds an empty pair
  // and breaks.
  while (i <= raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view pair = raw.substr(i, amp - i);
    i = amp + 1;
    if (pair.empty()) {
      if (amp == raw.size()) break;
      continue;
    }
    // Tested before decoding, so an escaped "%3B" passes as data.
    if (pair.find(';') != std::string_view::npos) {
      if (!out.error) out.error = brl::Error("invalid semicolon separator in query", ErrKind::Invalid);
      continue;
    }
    // Only the first "=" splits: "a=b=c" gives a and "b=c". Without one, npos makes the whole pair
    // the key, so "a" equals "a=".
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto dk = Unescape(k, true);
    auto dv = Unescape(v, true);
    if (!dk || !dv) {
      if (!out.error) out.error = dk ? dv.error() : dk.error();
      continue;
    }
    out.values.Add(*dk, *dv);
  }
  return out;
}

namespace {
// A byte of an absolute path that stands for itself: "/" or a path character
// other than an escape (RFC 3986's pchar without "%").
constexpr std::array<bool, 256> kPlainPath = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : std::string_view("-._~!$&'()*+,;=:@/")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
// The cast keeps bytes above 0x7f from becoming negative indexes where char is signed.
bool PlainPathByte(char c) { return kPlainPath[static_cast<unsigned char>(c)]; }
}  // namespace

bool IsPlainTarget(std::string_view target) {
  return !target.empty() && target.front() == '/' && std::all_of(target.begin(), target.end(), PlainPathByte);
}

// Takes "*", a path with optional query, or an absolute URI with an authority. "/a%20b?x=1" gives
// path "/a b", raw_path "/a%20b" and raw_query "x=1", still encoded.
Result<ParsedTarget> ParseRequestTarget(std::string_view target) {
  ParsedTarget t;
  if (target.empty()) return Fail("empty request target", ErrKind::Invalid);
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f) return Fail("invalid byte in request target", ErrKind::Invalid);
  if (target == "*") {
    t.path = "*";
    t.raw_path = "*";
    return t;
  }
  // Most targets are a plain path: nothing to decode, no query, so the parse
  // would give the path as sent.
  if (target.front() == '/' && std::all_of(target.begin(), target.end(), PlainPathByte)) {
    t.raw_path = std::string(target);
    t.path = t.raw_path;
    return t;
  }
  urls::string_view sv(target.data(), target.size());
  // Only a view into target, so the parts kept are copied out below.
  urls::url_view u;
  if (target.front() == '/') {
    auto r = urls::parse_origin_form(sv);
    if (!r) return Fail("malformed request target", ErrKind::Invalid);
    u = *r;
  } else {
    auto r = urls::parse_absolute_uri(sv);
    if (!r) return Fail("malformed request target", ErrKind::Invalid);
    u = *r;
    if (!u.has_authority()) return Fail("malformed request target", ErrKind::Invalid);
  }
  auto ep = u.encoded_path();
  t.raw_path = std::string(ep.data(), ep.size());
  if (t.raw_path.empty()) t.raw_path = "/";
  if (t.raw_path.front() != '/') return Fail("malformed request target", ErrKind::Invalid);
  BRL_ASSIGN_OR_RETURN(t.path, Unescape(t.raw_path, false));
  if (u.has_query()) {
    auto q = u.encoded_query();
    t.raw_query = std::string(q.data(), q.size());
  }
  return t;
}

namespace {

// "/" -> [""], "/a" -> ["a"], "/a/" -> ["a", ""].
std::vector<std::string_view> RawSegments(std::string_view p) {
  // The pieces are views into the caller's string, which must outlive them.
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  for (size_t i = 0;;) {
    size_t s = p.find('/', i);
    if (s == std::string_view::npos) {
      out.push_back(p.substr(i));
      return out;
    }
    out.push_back(p.substr(i, s - i));
    i = s + 1;
  }
}

std::string DecodeSegment(std::string_view seg) {
  if (seg.find('%') == std::string_view::npos) return std::string(seg);
  auto d = Unescape(seg, false);
  // A segment with a bad escape stays as sent instead of failing.
  return d ? std::move(*d) : std::string(seg);
}

}  // namespace

// Splits before decoding, so an escaped slash stays inside its segment: "/a%2Fb/c" gives "a/b" and
// "c".
std::vector<std::string> PathSegments(std::string_view raw_path) {
  std::vector<std::string> out;
  for (auto seg : RawSegments(raw_path)) out.push_back(DecodeSegment(seg));
  return out;
}

// Returns nullopt when there is nothing to clean. Otherwise "/a/./b//../c/" becomes "/a/c/".
std::optional<std::string> CleanRawPath(std::string_view raw_path) {
  if (raw_path.empty() || raw_path.front() != '/') return std::nullopt;
  // A "." or ".." segment needs "/." or an escape, an empty one "//".
  if (raw_path.find('%') == std::string_view::npos && raw_path.find("/.") == std::string_view::npos &&
      raw_path.find("//") == std::string_view::npos)
    return std::nullopt;
  auto segs = RawSegments(raw_path);
  // The quick test above also lets through paths such as "/.x" or "/a%20b", which need no change.
  bool dirty = false;
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < segs.size(); i++) {
    bool last = i + 1 == segs.size();
    std::string_view seg = segs[i];
    // Decoded only for the comparison, so "%2e%2e" counts as ".."; the raw segment is kept,
    // leaving other escapes as sent.
    std::string dec = DecodeSegment(seg);
    if (dec == ".") {
      dirty = true;
    } else if (dec == "..") {
      dirty = true;
      // At the root there is nothing to pop, so ".." cannot climb above "/".
      if (!kept.empty()) kept.pop_back();
    } else if (seg.empty() && !last) {
      dirty = true;  // "//"
    } else {
      kept.push_back(seg);
    }
  }
  if (!dirty) return std::nullopt;
  std::string out;
  for (auto seg : kept) {
    if (seg.empty()) continue;  // the trailing one, added below
    out += '/';
    out += seg;
  }
  // "/a/.." leaves nothing and becomes "/", while "/a/b/.." becomes "/a" without a trailing slash.
  if (out.empty() || raw_path.back() == '/') out += '/';
  return out;
}

}  // namespace brl::http
