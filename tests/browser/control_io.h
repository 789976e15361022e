/*
 * Drains a control request's body into a string and sends back a JSON answer that no cache may
 * keep.
 */
#pragma once
// Reading and answering the test servers' control requests.
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace brl::testing {

inline std::string readBody(http::Request& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.body->Read(buf, sizeof buf);
    // A failed read ends the loop as the end of the body does, keeping the bytes so far.
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

inline void writeJSON(http::ResponseWriter& w, int code, std::string_view body) {
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(code);
  (void)w.Write(body);
  (void)w.Write("\n");
}

}  // namespace brl::testing
