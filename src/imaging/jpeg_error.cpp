#include "imaging/jpeg_error.h"

namespace brl::imaging {

namespace {

void errorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  std::longjmp(e->jump, 1);
}

void quiet(j_common_ptr, int) {}

}  // namespace

jpeg_error_mgr* UseJpegErr(JpegErr& err) {
  jpeg_error_mgr* m = jpeg_std_error(&err.pub);
  m->error_exit = errorExit;
  m->emit_message = quiet;
  return m;
}

}  // namespace brl::imaging
