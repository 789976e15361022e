#pragma once
// HTTPS GET for the version check and the update downloads (libcurl), with
// certificate verification against the system's trust anchors and those of
// the installation's extra CA file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::app {

struct FetchOptions {
  // The whole request; zero for none.
  std::chrono::milliseconds timeout{0};
  // Extra trust anchors (PEM) beside the system's; "" for none.
  std::string caFile;
};

struct FetchResult {
  int status = 0;
  // The code and its standard reason phrase ("404 Not Found").
  std::string statusText;
  // The answer ended before its Content-Length.
  bool truncated = false;
  std::optional<uint64_t> contentLength;
};

// Only a 200 answer's body goes to the sink, chunk by chunk; a sink error
// ends the transfer and is returned. Redirects are followed (https only).
// A failed request (connection, TLS, time-out) is an error.
Result<FetchResult> FetchHTTPS(const std::string& url, const FetchOptions& opt,
                               const std::function<Status(std::string_view)>& sink);

}  // namespace brl::app
