// Multipart parsing of arbitrary bodies: never crashes, every file reads back
// at its recorded size, and no temporary file outlives the form.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/multipart.h"
#include "support/trickle_body.h"

namespace {

using Trickle = brl::testing::TrickleBody;

// The directory is made on the first call and shared by every later input in the process, so a
// file left by one input would still be counted after the next.
const std::string& Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/brl-fuzz-multipart-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  return dir;
}

// Names starting with a dot are skipped, which leaves out "." and "..".
size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (auto* e = ::readdir(d))
    if (e->d_name[0] != '.') n++;
  ::closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the step: 0x80 and up give 65536, the rest 1 to 17, so 0x12 (18) gives 18
  // % 17 + 1 = 2.
  size_t step = (data[0] & 0x80) ? 65536 : (data[0] % 17) + 1;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)brl::http::MultipartBoundary(body.substr(0, 80));
  {
    Trickle t(body, step);
    brl::http::MultipartLimits lim;
    lim.max_memory = 64;
    lim.max_value_bytes = 4096;
    lim.max_parts = 64;
    lim.max_headers = 256;
    lim.temp_dir = Dir();
    auto form = brl::http::ReadMultipartForm(t, "XyZ", lim);
    if (form) {
      for (auto& [name, fhs] : (*form)->file) {
        for (auto& fh : fhs) {
          auto r = fh.Open();
          if (!r) abort();
          auto all = brl::http::ReadAll(**r, 1 << 24);
          if (!all || static_cast<int64_t>(all->size()) != fh.size) abort();
        }
      }
    } else if (form.error().message().empty()) {
      // Rejecting a body is fine, but the error must carry a message.
      abort();
    }
  }
  // Counted only after the block above has closed, since the form is destroyed there.
  if (CountFiles(Dir()) != 0) abort();

  // The pull reader on its own, skipping part data unread.
  Trickle t2(body, step);
  brl::http::MultipartReader mr(t2, "XyZ");
  for (int i = 0; i < 100; i++) {
    auto p = mr.NextPart();
    if (!p || !*p) break;
    // Odd parts are read for at most 7 bytes and even ones not at all, before NextPart is called
    // again.
    if (i % 2) {
      char buf[7];
      (void)(*p)->Read(buf, sizeof buf);
    }
  }
  return 0;
}
