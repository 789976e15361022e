#include "http/request.h"

#include "common/strings.h"
#include "http/cookies.h"
#include "http/multipart.h"

namespace brl::http {

std::string Context::String(std::string_view key) const {
  const std::string* s = Get<std::string>(key);
  return s ? *s : std::string();
}

bool Context::Bool(std::string_view key) const {
  const bool* b = Get<bool>(key);
  return b ? *b : false;
}

Request::Request() : body(std::make_unique<StringBody>(std::string())) {}
Request::Request(std::unique_ptr<BodyReader> body_reader) : body(std::move(body_reader)) {}
Request::~Request() = default;
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

void Request::Reuse() {
  method.clear();
  target.clear();
  path.clear();
  raw_path.clear();
  raw_query.clear();
  proto = "HTTP/1.1";
  host.clear();
  remote_addr.clear();
  header.clear();
  content_length = -1;
  spill_floor = kDefaultSpillFloor;
  spill_dir.clear();
  upload_dir.clear();
  window_mark = false;
  ctx.clear();
  params.clear();
  route_path.clear();
  query_.reset();
  form_parsed_ = false;
  form_err_.reset();
  form_ = Values();
  post_form_ = Values();
  // A multipart form's spill files go now, as they would with the request.
  multipart_.reset();
  multipart_err_.reset();
  multipart_tried_ = false;
}

Result<Request> Request::Make(std::string_view method, std::string_view target, std::string body_data,
                              Headers headers) {
  BRL_ASSIGN_OR_RETURN(auto t, ParseRequestTarget(target));
  Request r;
  r.method = std::string(method);
  r.target = std::string(target);
  r.path = std::move(t.path);
  r.raw_path = std::move(t.raw_path);
  r.raw_query = std::move(t.raw_query);
  r.header = std::move(headers);
  r.host = r.header.Get("Host");
  if (r.host.empty()) r.host = "example.com";
  r.content_length = static_cast<int64_t>(body_data.size());
  r.body = std::make_unique<StringBody>(std::move(body_data));
  return r;
}

std::string Request::Param(std::string_view name) const {
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->first == name) return it->second;
  return {};
}

const Values& Request::Query() {
  if (!query_) query_ = ParseQuery(raw_query).values;
  return *query_;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  auto cs = ReadCookies(header, name);
  if (cs.empty()) return std::nullopt;
  return cs.front().value;
}

namespace {
std::string MediaType(std::string_view ct) {
  size_t semi = ct.find(';');
  return str::ToLower(str::Trim(ct.substr(0, semi)));
}
}  // namespace

Status Request::ParseForm() {
  if (form_parsed_) {
    if (form_err_) return Fail(*form_err_);
    return Ok();
  }
  form_parsed_ = true;
  std::optional<brl::Error> err;
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    std::string ct = header.Get("Content-Type");
    if (ct.empty()) ct = "application/octet-stream";
    if (MediaType(ct) == "application/x-www-form-urlencoded") {
      if (content_length > static_cast<int64_t>(kMaxFormBody)) {
        err = brl::Error("http: POST too large", ErrKind::TooLarge);
      } else {
        auto data = ReadAll(*body, kMaxFormBody);
        if (!data) {
          err = data.error().kind() == ErrKind::TooLarge ? brl::Error("http: POST too large", ErrKind::TooLarge)
                                                         : data.error();
        } else {
          auto pv = ParseQuery(*data);
          post_form_ = std::move(pv.values);
          if (pv.error) err = pv.error;
        }
      }
    }
  }
  auto q = ParseQuery(raw_query);
  if (!err && q.error) err = q.error;
  query_ = q.values;
  form_ = post_form_;
  for (const auto& [k, vs] : q.values.All())
    for (const auto& v : vs) form_.Add(k, v);
  form_err_ = err;
  if (err) return Fail(*err);
  return Ok();
}

const Values& Request::Form() { return form_; }

// A multipart body is parsed only where a route asks for it (ParseMultipartForm):
// a form value alone never spills a body to disk.
std::string Request::FormValue(std::string_view key) {
  if (!form_parsed_) (void)ParseForm();
  return form_.Get(key);
}

std::string Request::PostFormValue(std::string_view key) {
  if (!form_parsed_) (void)ParseForm();
  return post_form_.Get(key);
}

Status Request::ParseMultipartForm(int64_t max_memory) {
  if (multipart_tried_) {
    if (multipart_err_) return Fail(*multipart_err_);
    return Ok();
  }
  multipart_tried_ = true;
  auto fail = [&](brl::Error e) -> Status {
    multipart_err_ = e;
    return Fail(std::move(e));
  };
  if (!form_parsed_) {
    auto st = ParseForm();
    if (!st) return fail(st.error());
  }
  auto boundary = MultipartBoundary(header.Get("Content-Type"));
  if (!boundary) return fail(boundary.error());
  MultipartLimits lim;
  lim.max_memory = max_memory;
  lim.min_free = spill_floor;
  lim.temp_dir = upload_dir.empty() ? spill_dir : upload_dir;
  auto form = ReadMultipartForm(*body, *boundary, lim);
  if (!form) return fail(form.error());
  multipart_ = *form;
  // Body values first, then the query's, as ParseForm orders them.
  Values merged;
  for (const auto& [k, vs] : multipart_->value)
    for (const auto& v : vs) {
      merged.Add(k, v);
      post_form_.Add(k, v);
    }
  for (const auto& [k, vs] : form_.All())
    for (const auto& v : vs) merged.Add(k, v);
  form_ = std::move(merged);
  return Ok();
}

}  // namespace brl::http
