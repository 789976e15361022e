// The gallery pipeline on arbitrary bytes, under a .jpg name (the fast
// decoder first, then the generic ones) and under the name of the format its
// signature says: never crashes, and either a whole copy that decodes within
// the box or no file at all (nor a temporary one); the decode budget is
// given back every time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/decode_budget.h"
#include "imaging/pipeline.h"

namespace {

using namespace brl;

const std::string& Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/brl-fuzz-pipeline-XXXXXX";
    // Pictures that claim more than this fail at once instead of taking the fuzzer's memory.
    imaging::SetDecodeBudget(uint64_t{256} << 20);
    return std::string(::mkdtemp(tmpl));
  }();
  return dir;
}

bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_pipeline: %s\n", what);
    std::abort();
  }
}

const char* ExtensionOf(imaging::Format f) {
  switch (f) {
    case imaging::Format::PNG: return ".png";
    case imaging::Format::GIF: return ".gif";
    case imaging::Format::BMP: return ".bmp";
    case imaging::Format::TIFF: return ".tif";
    case imaging::Format::WebP: return ".webp";
    default: return ".jpg";
  }
}

void OneName(const uint8_t* data, size_t size, const char* ext) {
  const std::string src = Dir() + "/in" + ext, dst = Dir() + "/out" + ext;
  FILE* f = std::fopen(src.c_str(), "wb");
  Check(f != nullptr, "cannot write the input");
  if (size > 0) Check(std::fwrite(data, 1, size, f) == size, "short write");
  std::fclose(f);
  Status st = imaging::ProcessAndSaveImage(src, dst);
  Check(!Exists(files::GalleryTempPath(dst)), "a temporary copy was left");
  if (st) {
    Check(Exists(dst), "success without a copy");
    FILE* out = std::fopen(dst.c_str(), "rb");
    Check(out != nullptr, "copy unreadable");
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) bytes.append(buf, n);
    std::fclose(out);
    auto copy = imaging::DecodeJPEGFull(imaging::Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    Check(copy.has_value(), "the copy does not decode");
    Check((copy->width <= 1200 && copy->height <= 800) || (copy->width <= 800 && copy->height <= 1200),
          "the copy is outside the box");
    ::unlink(dst.c_str());
  } else {
    Check(!Exists(dst), "a failure left a copy");
  }
  Check(imaging::ProcessDecodeBudget().InFlight() == 0, "decode budget not given back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OneName(data, size, ".jpg");
  const char* ext = ExtensionOf(imaging::DetectFormat(imaging::Bytes(data, size)));
  if (std::string(ext) != ".jpg") OneName(data, size, ext);
  return 0;
}
