/*
 * Wraps handlers in layers that refuse another site's writes, bound request bodies, put the
 * session's identity into the request context, turn exceptions into a logged 500 and set headers
 * for static files. Each wrapper's innermost lambda owns the next handler and runs once per
 * request; a layer that answers by itself returns without calling it. Response headers are set
 * before the next handler runs, because that handler may commit the answer.
 */
#include "server/middleware.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/strings.h"
#include "logging/fold.h"
#include "models/settings.h"
#include "server/recent_events.h"

namespace brl::server {

namespace {

// The current thread's stack as text, one frame per line.
std::string StackText() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // backtrace_symbols returns one malloc'd block holding both the array and its strings, so a
  // single free releases everything. It returns null when memory runs out, and then the bare frame
  // addresses are written instead.
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : fmt::format("{}", frames[i]);
    out += '\n';
  }
  std::free(names);
  return out;
}

// The authority in lower case with its port written out.
std::string WithPort(std::string_view authority, std::string_view default_port) {
  std::string a = str::ToLower(authority);
  // "[::1]:8080", "[::1]", "host:8080", "host"
  const size_t close = a.rfind(']');
  // The last colon starts a port only when it stands after the closing bracket. In "[::1]" it
  // belongs to the address, so ":80" is appended; "[::1]:8080" stays as it is.
  const size_t colon = a.rfind(':');
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) a += ":" + std::string(default_port);
  return a;
}

// The host and port an "Origin" ("http://host[:port]") names; none when it
// names no host ("null") or another scheme: this server speaks plain HTTP.
std::optional<std::string> OriginAuthority(std::string_view origin) {
  origin = str::TrimView(origin);
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !str::EqualFold(origin.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  std::string_view auth = origin.substr(kScheme.size());
  if (auth.find_first_of("/?#@ ") != std::string_view::npos) return std::nullopt;
  return WithPort(auth, "80");
}

}  // namespace

bool IsCrossSite(const http::Request& r) {
  return str::EqualFold(str::TrimView(r.header.Get("Sec-Fetch-Site")), "cross-site");
}

// Methods other than these four pass whatever their headers say, so handlers must not change state
// on a GET. A write with neither header also passes: clients that are not browsers commonly send
// neither.
bool IsCrossSiteWrite(const http::Request& r) {
  const std::string& m = r.method;
  if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") return false;
  if (IsCrossSite(r)) return true;
  const std::string* origin = r.header.Find("Origin");
  if (!origin) return false;
  const auto from = OriginAuthority(*origin);
  return !from || *from != WithPort(str::TrimView(r.host), "80");
}

// A missing header passes, as not every client sends it; a header that is present must hold one of
// the two values, so an empty or unknown one fails.
bool IsSameSiteNavigation(const http::Request& r) {
  if (r.method != "GET") return false;
  const std::string* site = r.header.Find("Sec-Fetch-Site");
  if (!site) return true;
  const std::string_view v = str::TrimView(*site);
  return str::EqualFold(v, "same-origin") || str::EqualFold(v, "none");
}

// The logger is held as a plain pointer and must outlive the handlers built here; null stands for
// the application logger.
http::Middleware CrossSiteGuard(logging::Logger* logger) {
  return [logger](http::Handler next) -> http::Handler {
    return [logger, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // Set ahead of the check, so that the refusal below and the normal answer both start with
      // these headers.
      w.Header().Set("X-Frame-Options", "DENY");
      w.Header().Set("Content-Security-Policy", "frame-ancestors 'none'");
      if (IsCrossSiteWrite(r)) {
        const logging::Attrs attrs = {{"method", r.method},
                                      {"path", r.path},
                                      {"origin", r.header.Get("Origin")},
                                      {"fetchSite", r.header.Get("Sec-Fetch-Site")},
                                      {"host", r.host},
                                      {"remote", r.remote_addr}};
        // A device can send these at will: past its first few a minute they are counted, not written.
        // The application logger is reached through the fold; a logger of its own is written to whole.
        if (logger && logger != &logging::L()) logger->Warn("cross-site request refused", attrs);
        else logging::Folded().Warn(RemoteHost(r.remote_addr), "cross-site request refused", attrs);
        return http::Error(w, "Forbidden: cross-site request", 403);
      }
      next(w, r);
    };
  };
}

// Lets a request through in one of four ways: no body, a signed-in body that is not a URL-encoded
// form, a form parsed here within the limit, or a body whose length is declared or measured to be
// within it.
http::Middleware BodyLimit(std::shared_ptr<SessionManager> sessions) {
  return [sessions = std::move(sessions)](http::Handler next) -> http::Handler {
    return [sessions, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      // Zero means no body; a negative length means that none was declared, and is dealt with
      // further down.
      if (r.content_length == 0) return next(w, r);
      const std::string ct = r.header.Get("Content-Type");
      // Parameters after the semicolon are cut off, so "application/x-www-form-urlencoded;
      // charset=utf-8" still counts as a form.
      const bool form =
          str::EqualFold(str::Trim(std::string_view(ct).substr(0, ct.find(';'))), "application/x-www-form-urlencoded");
      // Testing for a form first keeps the limit on URL-encoded forms even when the session is
      // signed in.
      if (!form && sessions && sessions->Exists(r, "userID")) return next(w, r);
      auto tooLarge = [&] { http::Error(w, http::StatusText(413), 413); };
      if (r.content_length > static_cast<int64_t>(http::kMaxFormBody)) return tooLarge();
      if (form && (r.method == "POST" || r.method == "PUT" || r.method == "PATCH")) {
        auto st = r.ParseForm();
        // Only an oversized form is answered here; after another parse error the request still
        // goes on to the next handler.
        if (!st && st.error().kind() == ErrKind::TooLarge) return tooLarge();
      } else if (r.content_length < 0) {
        auto data = http::ReadAll(*r.body, http::kMaxFormBody);
        if (!data) {
          if (data.error().kind() == ErrKind::TooLarge) return tooLarge();
          return http::Error(w, http::StatusText(400), 400);
        }
        r.content_length = static_cast<int64_t>(data->size());
        // Reading used up the original stream, so the handler gets the bytes back as a new body.
        // The length is taken above, before the move empties data.
        r.body = std::make_unique<http::StringBody>(std::move(*data));
      }
      next(w, r);
    };
  };
}

// Catches only what is thrown inside next, so it has to stand outside the layers it is to cover.
// Each catch merely copies the message out; logging and answering then happen once, whatever type
// was thrown.
http::Middleware Recoverer(logging::Logger* logger) {
  return [logger](http::Handler next) -> http::Handler {
    return [logger, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      std::string err;
      try {
        next(w, r);
        return;
      } catch (const std::exception& e) {
        err = e.what();
      } catch (const Error& e) {
        err = e.message();
      } catch (const std::string& s) {
        err = s;
      } catch (const char* s) {
        // Building a std::string from a null pointer is undefined, so a thrown null becomes an
        // empty message.
        err = s ? s : "";
      } catch (...) {
        err = "unknown exception";
      }
      logging::Logger& log = logger ? *logger : logging::L();
      log.Error("panic recovered", {{"err", err}, {"stack", StackText()}, {"path", r.path}, {"method", r.method}});
      if (!w.Committed()) {
        w.WriteHeader(500);
        (void)w.Write("Internal Server Error");
      } else {
        w.Abort();  // part of the answer went: it must not end as if whole
      }
    };
  };
}

// The admin flag is stored under two keys, which must keep the same value. A role other than the
// exact admin role, the empty one included, gives false.
void SetRequestIdentity(http::Request& r, const std::string& role, const std::string& name,
                        const std::string& username) {
  const bool admin = role == models::kRoleAdmin;
  r.ctx.Set("role", role);
  r.ctx.Set("is_admin", admin);
  r.ctx.Set("admin", admin);
  r.ctx.Set("name", name);
  r.ctx.Set("username", username);
}

// Without a session manager the three names stay empty but are still set, so later readers find
// the keys and the request is not an admin's.
http::Middleware IdentityMiddleware(std::shared_ptr<SessionManager> sessions) {
  return [sessions = std::move(sessions)](http::Handler next) -> http::Handler {
    return [sessions, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      r.ctx.Set("path", r.path);
      std::string role, name, username;
      if (sessions) {
        role = sessions->GetString(r, "role");
        name = sessions->GetString(r, "name");
        username = sessions->GetString(r, "username");
      }
      SetRequestIdentity(r, role, name, username);
      next(w, r);
    };
  };
}

// The header is in place before the inner handler runs, so error answers from it start with the
// one-day lifetime too.
http::Handler withCache(http::Handler next) {
  // Written once: every file answer carries it.
  return [next = std::move(next), value = fmt::format("public, max-age={}", kFileCacheSeconds)](http::ResponseWriter& w,
                                                                                                http::Request& r) {
    w.Header().Set("Cache-Control", value);
    next(w, r);
  };
}

// Only the end of the path counts: "/a/app.js" gets "application/javascript", while
// "/a/app.js.map" matches nothing and its type is left unset here.
http::Handler FileServerWithMimeFS(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string& p = r.path;
    const char* type = nullptr;
    if (str::EndsWith(p, ".js")) {
      type = "application/javascript";
    } else if (str::EndsWith(p, ".css")) {
      type = "text/css";
    } else if (str::EndsWith(p, ".png")) {
      type = "image/png";
    } else if (str::EndsWith(p, ".jpg") || str::EndsWith(p, ".jpeg")) {
      type = "image/jpeg";
    } else if (str::EndsWith(p, ".woff2")) {
      type = "font/woff2";
    }
    if (type) w.Header().Set("Content-Type", type);
    next(w, r);
  };
}

}  // namespace brl::server
