/*
 * Serves a body from memory and gathers any body stream into one string, up to a limit.
 */
#include "http/body.h"

#include <cstring>

namespace brl::http {

Result<size_t> StringBody::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<std::string> ReadAll(BodyReader& r, size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    BRL_ASSIGN_OR_RETURN(auto n, r.Read(buf, sizeof buf));
    if (n == 0) return out;
    // Checked before appending, so out never exceeds limit; a body of exactly limit bytes passes.
    if (out.size() + n > limit) return Fail("http: request body too large", ErrKind::TooLarge);
    out.append(buf, n);
  }
}

}  // namespace brl::http
