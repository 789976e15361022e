/*
 * Turns cookies into "Set-Cookie" text and "Cookie" headers back into cookies. Both directions
 * share one byte check for values, but writing drops the bytes that fail it, while reading gives
 * up the whole pair. Quotes put around a value on writing come off again on reading. Cookies read
 * from a request carry just a name and a value; their other fields keep the defaults.
 */
#include "http/cookies.h"

#include <cctype>

#include "common/strings.h"
#include "http/files.h"
#include "http/response.h"

namespace brl::http {

namespace {

bool ValidValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

std::optional<std::string> ParseValue(std::string_view raw) {
  // The size check keeps a lone quote from counting as both ends; it stays in and fails the byte
  // check below.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (unsigned char c : raw)
    if (!ValidValueByte(c)) return std::nullopt;
  return std::string(raw);
}

std::string Sanitize(std::string_view v, bool (*ok)(unsigned char)) {
  std::string out;
  for (unsigned char c : v)
    if (ok(c)) out += static_cast<char>(c);
  return out;
}

// A ';' would end the path and start another attribute.
bool ValidPathByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != ';'; }

bool ValidDomain(std::string_view d) {
  if (d.empty() || d.size() > 255) return false;
  if (d.front() == '.') d.remove_prefix(1);
  for (unsigned char c : d)
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
  // A domain of "." is empty once its dot is gone, so it fails here.
  return !d.empty();
}

}  // namespace

std::string Cookie::String() const {
  if (!IsToken(name)) return {};
  std::string out = name + "=";
  std::string v = Sanitize(value, ValidValueByte);
  if (v.find(' ') != std::string::npos || v.find(',') != std::string::npos) out += "\"" + v + "\"";
  else out += v;
  if (!path.empty()) out += "; Path=" + Sanitize(path, ValidPathByte);
  if (!domain.empty() && ValidDomain(domain)) {
    std::string_view d = domain;
    if (d.front() == '.') d.remove_prefix(1);
    out += "; Domain=";
    out += d;
  }
  if (expires) out += "; Expires=" + FormatHTTPDate(*expires);
  if (max_age > 0) out += "; Max-Age=" + std::to_string(max_age);
  else if (max_age < 0) out += "; Max-Age=0";
  if (http_only) out += "; HttpOnly";
  if (secure) out += "; Secure";
  switch (same_site) {
    case SameSite::Lax: out += "; SameSite=Lax"; break;
    case SameSite::Strict: out += "; SameSite=Strict"; break;
    case SameSite::None: out += "; SameSite=None"; break;
    case SameSite::Default: break;
  }
  return out;
}

std::vector<Cookie> ReadCookies(const Headers& h, std::string_view filter) {
  std::vector<Cookie> out;
  for (const auto& line : h.Values("Cookie")) {
    for (const auto& part0 : str::Split(line, ";")) {
      std::string_view part = str::TrimView(part0);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view n = part.substr(0, eq);
      // Without '=', the whole part is the name: "a" gives name "a" and an empty value.
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      if (!IsToken(n)) continue;
      if (!filter.empty() && n != filter) continue;
      auto val = ParseValue(v);
      if (!val) continue;
      Cookie c;
      c.name = std::string(n);
      c.value = std::move(*val);
      out.push_back(std::move(c));
    }
  }
  return out;
}

void SetCookie(ResponseWriter& w, const Cookie& c) {
  std::string v = c.String();
  // A valid name yields at least "name=", so empty text can only mean a refused name.
  if (!v.empty()) w.Header().Add("Set-Cookie", v);
}

}  // namespace brl::http
