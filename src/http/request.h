#pragma once
// One incoming request as every adapter (the LAN server, the recorder)
// produces it. Handlers see only this type, never the wire library's.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/body.h"
#include "http/headers.h"
#include "http/values.h"

namespace brl::http {

class MultipartForm;

// Values middleware leaves for later handlers (identity, session, window context).
// A request carries about ten of them, set once each: a list looked through
// costs less than a tree's node for every value.
class Context {
 public:
  // Set replaces the key's value; Find gives it, nullptr when absent. A
  // request's own: read and written on its handler's thread.
  void Set(std::string key, std::any value) {
    for (auto& [k, v] : m_)
      if (k == key) {
        v = std::move(value);
        return;
      }
    if (m_.capacity() == 0) m_.reserve(12);
    m_.emplace_back(std::move(key), std::move(value));
  }
  const std::any* Find(std::string_view key) const {
    for (const auto& [k, v] : m_)
      if (k == key) return &v;
    return nullptr;
  }
  // The value when present and of type T, else nullptr.
  template <class T>
  const T* Get(std::string_view key) const {
    const std::any* a = Find(key);
    return a ? std::any_cast<T>(a) : nullptr;
  }
  // A std::string value, or "" when absent or of another type.
  std::string String(std::string_view key) const;
  // A bool value, or false when absent or of another type.
  bool Bool(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  void clear() { m_.clear(); }

 private:
  std::vector<std::pair<std::string, std::any>> m_;
};

struct ParsedTarget {
  std::string path;       // decoded, begins with "/" (or "*")
  std::string raw_path;   // as sent
  std::string raw_query;  // without "?"
};
// Parses an origin-form ("/a%20b?x=1"), absolute-form ("http://h/a") or "*"
// request target. Invalid escapes, control bytes and other forms fail.
Result<ParsedTarget> ParseRequestTarget(std::string_view target);
// True for a target that is a plain path: ParseRequestTarget gives it as
// its path and raw path, with no query.
bool IsPlainTarget(std::string_view target);

// The segments of a raw path, each decoded on its own, so a "%2F" stays inside
// its segment: "/a%2Fb/c" -> ["a/b", "c"], "/" -> [""], "/a/" -> ["a", ""].
// A segment that cannot be decoded stays as sent.
std::vector<std::string> PathSegments(std::string_view raw_path);
// The clean form of a raw path when it holds a "." or ".." segment (also
// encoded, "%2e%2e") or an empty one ("//"); none when it is clean already.
// A trailing slash is kept; segments stay encoded as sent.
std::optional<std::string> CleanRawPath(std::string_view raw_path);

class Request {
 public:
  // Every field empty, an empty body; movable, not copyable. A request is
  // read on its handler's thread only.
  Request();
  // With its body reader given (an adapter's own), so no empty one is made first.
  explicit Request(std::unique_ptr<BodyReader> body_reader);
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;

  // Empties every field as a new request's, keeping the strings' and lists'
  // room and the body reader (which the caller resets or replaces): an
  // adapter fills it again for its connection's next request.
  void Reuse();

  // Builds a request for a target such as "/orders/details/7?x=1" (tests, internal calls).
  static Result<Request> Make(std::string_view method, std::string_view target, std::string body = {},
                              Headers headers = {});

  std::string method;     // "GET", "POST", ... as sent (upper case)
  std::string target;     // the request target as sent
  std::string path;       // decoded URL path, "/a b" for "/a%20b"
  std::string raw_path;   // the path as sent, still encoded
  std::string raw_query;  // the query as sent, without "?"
  std::string proto = "HTTP/1.1";
  std::string host;         // the Host header (or the absolute target's host)
  std::string remote_addr;  // "ip:port" of the peer
  Headers header;
  int64_t content_length = -1;       // -1 when unknown (chunked or none given)
  std::unique_ptr<BodyReader> body;  // never null; empty body reads 0 at once
  // Free bytes a multipart spill must leave in the temporary folder.
  uint64_t spill_floor = kDefaultSpillFloor;
  // Where an answer spills (unnamed files), and where ParseMultipartForm
  // spills files unless upload_dir is set ("" = /tmp).
  std::string spill_dir;
  std::string upload_dir;
  // Set by the window entry for the desktop window's own requests only.
  bool window_mark = false;
  Context ctx;

  // URL parameters of the matched route ("{number}" -> "number"), and "*"
  // for the rest matched by a trailing wildcard.
  std::string Param(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> params;
  // The part of the raw path still to be routed (set by mounts), still
  // encoded; the raw path (else path) when unset.
  std::string route_path;
  const std::string& RoutePath() const { return !route_path.empty() ? route_path : raw_path.empty() ? path : raw_path; }

  // The parsed query (cached); undecodable pairs are left out.
  const Values& Query();
  std::string QueryValue(std::string_view key) { return Query().Get(key); }

  // A cookie's value by name.
  std::optional<std::string> Cookie(std::string_view name) const;

  // Parses the query and, for POST, PUT and PATCH with
  // "application/x-www-form-urlencoded", the body (at most kMaxFormBody). Cached;
  // later calls return the first result. Body values come before query values.
  Status ParseForm();
  const Values& Form();  // after ParseForm: body then query values
  // The first value of the key from ParseForm (and ParseMultipartForm once a
  // route called it); parses on first use, ignoring errors.
  std::string FormValue(std::string_view key);
  std::string PostFormValue(std::string_view key);

  // Parses a "multipart/form-data" body once, keeping up to max_memory bytes
  // of file data in memory and spilling the rest to temporary files that are
  // removed when the last holder of the form (normally this request) lets go.
  // Its values are merged into Form() and the body values PostFormValue reads. Errors: "request Content-Type
  // isn't multipart/form-data", "no multipart boundary param in Content-Type",
  // "multipart: message too large", "multipart: NextPart: ..." and the like;
  // kErrNoSpace when a spill would leave less than spill_floor free.
  Status ParseMultipartForm(int64_t max_memory);
  // The parsed multipart form, nullptr before a successful ParseMultipartForm.
  std::shared_ptr<MultipartForm> Multipart() const { return multipart_; }

 private:
  std::optional<Values> query_;
  bool form_parsed_ = false;
  std::optional<brl::Error> form_err_;
  Values form_, post_form_;
  std::shared_ptr<MultipartForm> multipart_;
  std::optional<brl::Error> multipart_err_;
  bool multipart_tried_ = false;
};

}  // namespace brl::http
