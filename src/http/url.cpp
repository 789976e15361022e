// Percent-encoding and request targets, all through Boost.URL.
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

Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  auto pv = urls::make_pct_string_view(urls::string_view(s.data(), s.size()));
  if (!pv) return Fail("invalid URL escape in \"" + std::string(s) + "\"", ErrKind::Invalid);
  urls::encoding_opts opt;
  opt.space_as_plus = plus_is_space;
  return pv->decode(opt);
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

std::string QueryEscape(std::string_view s) {
  urls::encoding_opts opt;
  opt.space_as_plus = true;
  return urls::encode(urls::string_view(s.data(), s.size()), urls::unreserved_chars, opt);
}

std::string PathEscape(std::string_view s) {
  return urls::encode(urls::string_view(s.data(), s.size()), urls::unreserved_chars);
}

ParsedValues ParseQuery(std::string_view raw) {
  ParsedValues out;
  size_t i = 0;
  while (i <= raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view pair = raw.substr(i, amp - i);
    i = amp + 1;
    if (pair.empty()) {
      if (amp == raw.size()) break;
      continue;
    }
    if (pair.find(';') != std::string_view::npos) {
      if (!out.error) out.error = brl::Error("invalid semicolon separator in query", ErrKind::Invalid);
      continue;
    }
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
  urls::string_view sv(target.data(), target.size());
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
  auto dec = Unescape(t.raw_path, false);
  if (!dec) return Fail(dec.error());
  t.path = std::move(*dec);
  if (u.has_query()) {
    auto q = u.encoded_query();
    t.raw_query = std::string(q.data(), q.size());
  }
  return t;
}

}  // namespace brl::http
