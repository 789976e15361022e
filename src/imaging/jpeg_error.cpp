/*
 * Turns libjpeg's error, warning and progress callbacks into jumps to the caller's setjmp. The
 * handlers find their JpegErr through the codec struct, so it must outlive the codec's use. Only
 * the warning and scan-limit jumps set damaged; a fatal error leaves it false.
 */
#include "imaging/jpeg_error.h"

#include <cstdio>

#include <jerror.h>

#include "imaging/decode.h"

namespace brl::imaging {

namespace {

void errorExit(j_common_ptr cinfo) {
  // pub is the first member of JpegErr, so a pointer to it also points to the whole.
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  std::longjmp(e->jump, 1);
}

// The warnings after which some of the picture is grey or garbage: the data
// ended, a marker cut a segment short, or a code could not be read.
bool leavesPixelsUndecoded(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC: return true;
    default: return false;
  }
}

void emitMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  // Negative levels are warnings; zero and up are trace messages.
  if (level >= 0 || !e->decoding || !leavesPixelsUndecoded(cinfo->err->msg_code)) return;
  (*cinfo->err->format_message)(cinfo, e->msg);
  e->damaged = true;
  std::longjmp(e->jump, 1);
}

void checkScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* limit = reinterpret_cast<JpegScanLimit*>(d->progress);
  if (d->input_scan_number <= kMaxJpegScans) return;
  std::snprintf(limit->err->msg, sizeof limit->err->msg, "more than %d scans", kMaxJpegScans);
  limit->err->damaged = true;
  std::longjmp(limit->err->jump, 1);
}

}  // namespace

jpeg_error_mgr* UseJpegErr(JpegErr& err, bool decoding) {
  // Fills in every handler, so the overrides must come after it.
  jpeg_error_mgr* m = jpeg_std_error(&err.pub);
  m->error_exit = errorExit;
  m->emit_message = emitMessage;
  err.decoding = decoding;
  err.damaged = false;
  return m;
}

void UseJpegScanLimit(jpeg_decompress_struct& cinfo, JpegScanLimit& limit, JpegErr& err) {
  limit.pub.progress_monitor = checkScans;
  limit.err = &err;
  // Must follow jpeg_create_decompress, which zeroes this field.
  cinfo.progress = &limit.pub;
}

}  // namespace brl::imaging
