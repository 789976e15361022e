#pragma once
// The component writer: fixed markup enters only as a "..."_h literal; every
// other string is escaped text. Attributes, URLs and styles have their own
// writers that escape or sanitise.
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"

namespace brl::tpl {

class Raw;
inline namespace literals {
constexpr Raw operator""_h(const char* s, size_t n);
}  // namespace literals

// Fixed markup. Only a "..."_h literal makes one, so text that arrives at run
// time can never pass as markup.
class Raw {
 public:
  constexpr Raw() = default;
  constexpr std::string_view view() const { return s_; }

 private:
  constexpr explicit Raw(std::string_view s) : s_(s) {}
  friend constexpr Raw literals::operator""_h(const char* s, size_t n);
  std::string_view s_;
};

inline namespace literals {
constexpr Raw operator""_h(const char* s, size_t n) { return Raw(std::string_view(s, n)); }
}  // namespace literals

// An attribute: ` name="value"`, value escaped. `present` false writes nothing,
// nor does a name with characters outside letters, digits and - _ : @ .
struct AttrOut {
  std::string_view name;
  std::string value;
  bool present = true;
  bool boolean = false;  // written as ` name` alone
};
inline AttrOut attr(std::string_view name, std::string value) { return {name, std::move(value), true, false}; }
// Left out when the value is empty.
inline AttrOut opt(std::string_view name, std::string value) {
  bool p = !value.empty();
  return {name, std::move(value), p, false};
}
// ` name` when on, nothing when off.
inline AttrOut flag(std::string_view name, bool on) { return {name, {}, on, true}; }

// A URL made safe for href/src/action: web, mail, telephone and file-transfer
// schemes and relative URLs pass; anything else becomes kUnsafeURL.
inline constexpr std::string_view kUnsafeURL = "about:invalid#BrindlowUnsafeURL";
std::string url(std::string_view u);
// A style attribute value with anything that could leave the declaration
// context or load script neutralised (the whole value becomes kUnsafeStyle).
inline constexpr std::string_view kUnsafeStyle = "ZbrindlowZ";
std::string style(std::string_view css);

class Html;
using Component = std::function<void(Html&)>;
class Drawn;
// Finds a value of the request context by key; nullptr when absent
// (templates/context.h reads it).
using ContextLookup = std::function<const std::any*(std::string_view)>;

class Html {
 public:
  Html& operator<<(Raw r) {
    out_.append(r.view());
    return spill();
  }
  // A single character would otherwise be written as its number.
  Html& operator<<(char) = delete;
  Html& operator<<(std::string_view text) {
    str::AppendEscapedHTML(out_, text);
    return spill();
  }
  Html& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Html& operator<<(const char* text) { return text ? *this << std::string_view(text) : *this; }
  Html& operator<<(int v) { return num(v); }
  Html& operator<<(long v) { return num(v); }
  Html& operator<<(long long v) { return num(v); }
  Html& operator<<(unsigned v) { return num(v); }
  Html& operator<<(unsigned long v) { return num(v); }
  Html& operator<<(const AttrOut& a);
  Html& operator<<(const Component& c) {
    if (c) c(*this);
    return *this;
  }
  // Markup drawn before, as it stands; a long one reaches the sink a piece at
  // a time, never gathered whole.
  Html& operator<<(const Drawn& d);

  // Text inside a <script> element: a JSON text, or a call whose arguments
  // are JSON texts. HTML escaping does not apply there, so it is written as
  // is, except that every "<" becomes \u003c (valid inside JSON and script
  // strings) and the element cannot be closed from inside.
  Html& ScriptText(std::string_view js) {
    for (char ch : js) {
      if (ch == '<') out_ += "\\u003c";
      else out_ += ch;
    }
    return spill();
  }

  // True the first time a key is seen in this response: script definitions
  // are written once, their calls as often as needed.
  bool Once(std::string_view key) { return once_.emplace(key).second; }

  Html() = default;
  Html(Html&&) = default;
  Html& operator=(Html&&) = default;
  ~Html();  // a long page's memory is kept for the next one

  // The text written and not yet handed to a sink.
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // Room for a page whose size the caller can tell in advance. A page of
  // megabytes is written into the memory the last one was written in: the
  // first write to fresh memory costs a page fault every 4 KiB, which made
  // most of the time of a long list.
  void Reserve(size_t bytes);

  // From now on the text goes to sink whenever about `bytes` of it have
  // gathered, so a long page leaves as it is drawn and is never held whole.
  // A throw from sink ends the drawing.
  void StreamTo(std::function<void(std::string_view)> sink, size_t bytes) {
    sink_ = std::move(sink);
    spillAt_ = bytes;
  }
  bool Streamed() const { return streamed_; }
  // Hands what is gathered to the sink now (nothing without one).
  void Drain() {
    if (!sink_ || out_.empty()) return;
    streamed_ = true;
    sink_(out_);
    out_.clear();
  }

  // The request context of this rendering: it travels with the response
  // being written, so no state outlives a request or is shared between them.
  const ContextLookup& Context() const { return context_; }
  ContextLookup SwapContext(ContextLookup c) {
    std::swap(context_, c);
    return c;
  }

 private:
  template <class T>
  Html& num(T v) {
    out_ += std::to_string(v);
    return spill();
  }
  Html& spill() {
    if (sink_ && out_.size() >= spillAt_) Drain();
    return *this;
  }
  friend class Stamp;
  friend class Drawn;
  std::string out_;
  std::function<void(std::string_view)> sink_;
  size_t spillAt_ = 0;
  bool streamed_ = false;  // some text went to the sink
  std::set<std::string, std::less<>> once_;
  ContextLookup context_;
};

// Markup drawn once and written again as it stands, where drawing it anew
// would cost more than the copy (the cards of a session of thousands). Only a
// drawing makes one, so its text is escaped as the writer escapes.
class Drawn {
 public:
  // c drawn on its own, with page's request context. None when c writes a
  // once-per-page script: whether that is written depends on the page the
  // markup lands in.
  static std::optional<Drawn> Draw(const Html& page, const Component& c);
  size_t size() const { return text_.size(); }
  std::string_view view() const { return text_; }

 private:
  friend class Html;
  std::string text_;
};

// Markup that differs from row to row of a list by one value only, drawn
// once and then copied per row with the value (escaped) in its places: a
// long list pays a copy per row, not a drawing. make(v) must put v into the
// markup as escaped text or an attribute value. The drawing is checked with
// two markers; when they do not come out at the same places in the same
// markup (make changes the value, or writes a once-per-page script), every
// row is drawn in full instead.
class Stamp {
 public:
  using Maker = std::function<Component(std::string_view value)>;
  // Draws with page's request context.
  Stamp(const Html& page, Maker make);
  // The same as h << make(value).
  void Write(Html& h, std::string_view value) const;
  bool Cut() const { return !pieces_.empty(); }

 private:
  Maker make_;
  std::vector<std::string> pieces_;  // empty: drawn per row
};

// Renders a component to text.
std::string Render(const Component& c);

}  // namespace brl::tpl
