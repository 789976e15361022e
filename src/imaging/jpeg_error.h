#pragma once
// The libjpeg error manager of the decoder and the encoder (inside imaging
// only): a fatal error jumps back to the caller's setjmp(err.jump) with the
// library's message in err.msg; warnings (damaged but decodable data) are
// dropped. Everything the caller changes after setjmp must live behind
// pointers that do not change, so it is still defined after the jump.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace brl::imaging {

struct JpegErr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

// Sets err up; the result goes into the codec struct's err field.
jpeg_error_mgr* UseJpegErr(JpegErr& err);

}  // namespace brl::imaging
