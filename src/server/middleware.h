#pragma once
// The global middleware (fault recovery, request identity, cross-site
// requests) and the helpers of the file routes.
#include <memory>
#include <string>

#include "http/handler.h"
#include "logging/log.h"
#include "server/session.h"

namespace brl::server {

// Runs the rest of the chain; an exception escaping it is logged as
// "panic recovered" (err, stack, path, method) and answered 500
// "Internal Server Error" when nothing was committed yet; an answer already
// begun is aborted.
http::Middleware Recoverer(logging::Logger* logger);

// Puts "path", "role", "is_admin", "admin", "name" and "username" into the
// request context from the request's own session.
http::Middleware IdentityMiddleware(std::shared_ptr<SessionManager> sessions);
// Sets those identity values ("path" aside) for a role, display name and user name.
void SetRequestIdentity(http::Request& r, const std::string& role, const std::string& name,
                        const std::string& username);

// A request another site's page made, as the browser tells: "Sec-Fetch-Site"
// is "cross-site".
bool IsCrossSite(const http::Request& r);
// A write another site's page made: a POST, PUT, PATCH or DELETE whose
// "Origin" is present and names another host (and port) than the request's
// "Host" ("null" and other schemes than http name none), or whose
// "Sec-Fetch-Site" is "cross-site".
bool IsCrossSiteWrite(const http::Request& r);
// A GET that the person navigated to from this program's own pages or
// typed in: "Sec-Fetch-Site" absent, "same-origin" or "none". A link on
// another site ("cross-site", "same-site") is not one.
bool IsSameSiteNavigation(const http::Request& r);
// Answers cross-site writes 403 "Forbidden: cross-site request" (logged),
// and keeps every answer out of other sites' frames ("X-Frame-Options:
// DENY", "Content-Security-Policy: frame-ancestors 'none'").
http::Middleware CrossSiteGuard(logging::Logger* logger);

// Bodies of forms that take no files: a URL-encoded form always, any other
// body unless the session is signed in (only signed-in routes take files).
// Past http::kMaxFormBody the answer is 413: a declared length before a byte
// is read, a URL-encoded form (parsed here) or a chunked body once it is read.
http::Middleware BodyLimit(std::shared_ptr<SessionManager> sessions);

// "Cache-Control: public, max-age=86400" on every answer of the inner handler.
inline constexpr int kFileCacheSeconds = 86400;
http::Handler withCache(http::Handler next);

// Content-Type from the end of the URL path (case-sensitive) for .js, .css,
// .png, .jpg/.jpeg and .woff2; others are left to the file server.
http::Handler FileServerWithMimeFS(http::Handler next);

}  // namespace brl::server
