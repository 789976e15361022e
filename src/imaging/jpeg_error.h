#pragma once
// The libjpeg error manager of the decoder and the encoder (inside imaging
// only): a fatal error jumps back to the caller's setjmp(err.jump) with the
// library's message in err.msg. A decoder's manager also jumps on the
// warnings that leave pixels undecoded (data cut short or corrupt), with
// damaged set; other warnings (extraneous bytes before a marker, an unknown
// JFIF revision) are dropped. Everything the caller changes after setjmp must
// live behind pointers that do not change, so it is still defined after the jump.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace brl::imaging {

struct JpegErr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
  bool decoding = false;  // jump on the warnings of damaged data
  bool damaged = false;   // the jump came from damaged data (or too many scans)
};

// Sets err up; the result goes into the codec struct's err field.
jpeg_error_mgr* UseJpegErr(JpegErr& err, bool decoding = false);

// A progress monitor that jumps through err, as damaged data, once the
// decoder reads past kMaxJpegScans scans (imaging/decode.h).
struct JpegScanLimit {
  jpeg_progress_mgr pub;
  JpegErr* err = nullptr;
};
void UseJpegScanLimit(jpeg_decompress_struct& cinfo, JpegScanLimit& limit, JpegErr& err);

}  // namespace brl::imaging
