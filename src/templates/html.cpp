#include "templates/html.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace brl::tpl {

// Attribute names are written as they stand, so only plain name characters
// (with the ":", "@" and "." of htmx and Alpine.js names) are accepted; any
// other name drops the attribute.
static bool plainAttrName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == ':' || c == '@' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Html& Html::operator<<(const AttrOut& a) {
  if (!a.present || !plainAttrName(a.name)) return *this;
  out_ += ' ';
  out_.append(a.name);
  if (a.boolean) return *this;
  out_ += "=\"";
  str::AppendEscapedHTML(out_, a.value);
  out_ += '"';
  return spill();
}

std::string url(std::string_view u) {
  // The scheme is what precedes the first ':' when no '/', '?' or '#' comes before it.
  size_t colon = u.find(':');
  size_t stop = u.find_first_of("/?#");
  if (colon == std::string_view::npos || (stop != std::string_view::npos && stop < colon)) return std::string(u);
  std::string scheme;
  for (char c : u.substr(0, colon)) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;  // browsers ignore these inside schemes
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::string_view kAllowed[] = {"http", "https", "mailto", "tel", "ftp", "ftps"};
  if (std::find(std::begin(kAllowed), std::end(kAllowed), scheme) != std::end(kAllowed)) return std::string(u);
  return std::string(kUnsafeURL);
}

std::string style(std::string_view css) {
  std::string lower;
  lower.reserve(css.size());
  for (char c : css) {
    if (c == '<' || c == '>' || c == '"' || c == '\\' || c == '`') return std::string(kUnsafeStyle);
    if (!std::isspace(static_cast<unsigned char>(c)))
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (std::string_view bad : {"expression(", "javascript:", "vbscript:", "@import", "behavior:", "-moz-binding", "/*"})
    if (lower.find(bad) != std::string::npos) return std::string(kUnsafeStyle);
  // url() is allowed only with a safe target.
  size_t pos = 0;
  while ((pos = lower.find("url(", pos)) != std::string::npos) {
    size_t end = lower.find(')', pos);
    std::string_view inner =
        std::string_view(lower).substr(pos + 4, end == std::string::npos ? std::string::npos : end - pos - 4);
    if (!inner.empty() && (inner.front() == '\'' || inner.front() == '"')) inner.remove_prefix(1);
    if (url(inner) == kUnsafeURL || inner.starts_with("data:")) return std::string(kUnsafeStyle);
    pos += 4;
  }
  return std::string(css);
}

namespace {
// Below this, malloc's own reuse serves; above the cap the memory is not
// worth holding between pages.
constexpr size_t kLongPage = size_t{1} << 20;
constexpr size_t kKeptAtMost = size_t{128} << 20;

// The memory of one long page, empty, kept for the next (one is enough for
// the few staff reading a list at once, and it stays resident).
struct KeptPage {
  std::mutex mu;  // guards s
  std::string s;
};
KeptPage& kept() {
  static auto* k = new KeptPage();  // never destroyed: a page may end after static destructors ran
  return *k;
}
}  // namespace

void Html::Reserve(size_t bytes) {
  if (bytes >= kLongPage && out_.capacity() < bytes) {
    std::string s;
    {
      std::lock_guard lock(kept().mu);
      if (kept().s.capacity() >= bytes) s.swap(kept().s);
    }
    if (s.capacity() >= bytes) {
      s.assign(out_);
      out_.swap(s);
      return;
    }
  }
  out_.reserve(bytes);
}

Html::~Html() {
  if (out_.capacity() < kLongPage || out_.capacity() > kKeptAtMost) return;
  out_.clear();
  std::lock_guard lock(kept().mu);
  if (kept().s.capacity() < out_.capacity()) kept().s.swap(out_);
}

namespace {
std::vector<std::string> cutAt(std::string_view text, std::string_view marker) {
  std::vector<std::string> pieces;
  for (size_t at = text.find(marker);; at = text.find(marker)) {
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + marker.size());
  }
}
}  // namespace

Stamp::Stamp(const Html& page, Maker make) : make_(std::move(make)) {
  // Two lengths; a character HTML escaping changes ("&"); and characters it
  // keeps that path escaping, case changes or trimming would change (" ",
  // "/", "\xC3\xAB", both cases). So the markers come out as their escaped
  // text only where make writes the value as it is.
  static constexpr std::string_view kMarkers[] = {
      " Brl/stamp&\xC3\xAB"
      "7f ",
      " Brl/stamp&\xC3\xAB"
      "0c5e28 "};
  std::vector<std::string> cuts[2];
  for (int i = 0; i < 2; ++i) {
    Html scratch;
    scratch.context_ = page.context_;
    scratch << make_(kMarkers[i]);
    if (!scratch.once_.empty()) return;
    std::string escaped;
    str::AppendEscapedHTML(escaped, kMarkers[i]);
    cuts[i] = cutAt(scratch.out_, escaped);
  }
  if (cuts[0] == cuts[1]) pieces_ = std::move(cuts[0]);
}

void Stamp::Write(Html& h, std::string_view value) const {
  if (pieces_.empty()) {
    h << make_(value);
    return;
  }
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (i > 0) str::AppendEscapedHTML(h.out_, value);
    h.out_.append(pieces_[i]);
  }
  h.spill();
}

std::optional<Drawn> Drawn::Draw(const Html& page, const Component& c) {
  Html scratch;
  scratch.context_ = page.context_;
  scratch << c;
  if (!scratch.once_.empty()) return std::nullopt;
  Drawn d;
  d.text_ = std::move(scratch.out_);
  d.text_.shrink_to_fit();  // kept: charged what it holds
  return d;
}

Html& Html::operator<<(const Drawn& d) {
  std::string_view text = d.text_;
  if (sink_ && out_.size() + text.size() >= spillAt_) {
    // The piece gathered so far filled up and handed on, then whole pieces
    // straight from the drawing; the rest gathers as any text does.
    const size_t fill = std::min(text.size(), spillAt_ > out_.size() ? spillAt_ - out_.size() : 0);
    out_.append(text.substr(0, fill));
    text.remove_prefix(fill);
    Drain();
    const size_t piece = spillAt_ > 0 ? spillAt_ : text.size();
    while (!text.empty() && text.size() >= piece) {
      streamed_ = true;
      sink_(text.substr(0, piece));
      text.remove_prefix(piece);
    }
  }
  out_.append(text);
  return spill();
}

std::string Render(const Component& c) {
  Html h;
  h << c;
  return h.take();
}

}  // namespace brl::tpl
