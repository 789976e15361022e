/*
 * Runs one blocking HTTPS GET through libcurl and streams the body to the caller's sink.
 * FetchHTTPS configures a handle; during the transfer curl calls AddTrust for the TLS context and
 * OnBody for each chunk. Both reach their state through raw pointers to locals of FetchHTTPS,
 * which live until curl_easy_perform has returned. The outcome is then sorted in order: a sink
 * error, a cut-off body, any other curl failure, success.
 */
#include "app/fetch.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>

#include "http/response.h"

namespace brl::app {

namespace {

struct Transfer {
  const std::function<Status(std::string_view)>* sink = nullptr;
  CURL* curl = nullptr;
  std::optional<Error> sinkError;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // Claiming the whole chunk keeps curl going, so a 404 page is dropped and the caller still gets
  // its status.
  if (code != 200) return size * n;  // only a 200 body is wanted
  if (auto st = (*t->sink)(std::string_view(data, size * n)); !st) {
    // curl would report only a general write error, so the sink's own error is kept for FetchHTTPS
    // to return.
    t->sinkError = st.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

// Adds the installation's anchors to the store curl has already filled with the system's.
CURLcode AddTrust(CURL*, void* sslctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslctx), file->c_str(), nullptr) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<FetchResult> FetchHTTPS(const std::string& url, const FetchOptions& opt,
                               const std::function<Status(std::string_view)>& sink) {
  GlobalInit();
  CURL* c = curl_easy_init();
  if (!c) return Fail("cannot start an HTTP client");
  Transfer t{&sink, c, std::nullopt};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string ca = opt.caFile;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "brindlow");
  if (opt.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
  if (!ca.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddTrust);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ca);
  }
  CURLcode rc = curl_easy_perform(c);

  FetchResult out;
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Stays negative when the answer declares no length, which leaves contentLength empty.
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(c);

  if (t.sinkError) return Fail(*t.sinkError);
  out.status = static_cast<int>(code);
  std::string_view reason = http::StatusText(out.status);
  out.statusText = std::to_string(out.status) + (reason.empty() ? "" : " " + std::string(reason));
  if (length >= 0) out.contentLength = static_cast<uint64_t>(length);
  // A body shorter than its Content-Length comes back as a result, not an error, so callers must
  // check truncated before they use what the sink received.
  if (rc == CURLE_PARTIAL_FILE && out.status != 0) {
    out.truncated = true;
    return out;
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Fail("Get \"" + url + "\": " + detail);
  }
  return out;
}

}  // namespace brl::app
