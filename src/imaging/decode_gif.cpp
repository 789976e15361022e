/*
 * Decodes the first frame of an in-memory GIF through giflib, which pulls its bytes by way of
 * gifRead. DecodeGIF walks the records in file order and keeps the transparent index from a
 * graphics control extension, which comes before the image it applies to. The first image
 * descriptor ends the walk: its indices are read in full, then mapped to colours.
 */
#include <cstring>

#include <gif_lib.h>

#include "imaging/decode.h"

namespace brl::imaging {

namespace {

struct GifReader {
  Bytes data;
  size_t pos = 0;
};

// Returns fewer bytes than asked at the end of the data, which giflib takes as a read error. pos
// never passes the size, so the subtraction cannot wrap.
int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  size_t want = n < 0 ? 0 : static_cast<size_t>(n);
  size_t take = std::min(want, r->data.size() - r->pos);
  std::memcpy(out, r->data.data() + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

// Closes the file on every way out of DecodeGIF; gif stays null when opening failed.
struct GifGuard {
  GifFileType* gif = nullptr;
  ~GifGuard() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

std::unexpected<Error> gifFail(int code) {
  const char* m = GifErrorString(code);
  return Fail(std::string("gif: ") + (m ? m : "decode error"), ErrKind::Invalid);
}

}  // namespace

// The first frame, at its own size; a transparent index becomes alpha 0.
Result<Image> DecodeGIF(Bytes data) {
  GifReader reader{data, 0};
  int err = 0;
  GifGuard g;
  g.gif = DGifOpen(&reader, gifRead, &err);
  if (!g.gif) return gifFail(err);
  // This is the logical screen; the frame has a size of its own, checked once its descriptor is
  // read.
  BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(std::max(g.gif->SWidth, 1)),
                          static_cast<uint64_t>(std::max(g.gif->SHeight, 1))));

  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g.gif, &type) == GIF_ERROR) return gifFail(g.gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return Fail("gif: no image in file", ErrKind::Invalid);
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g.gif, &code, &ext) == GIF_ERROR) return gifFail(g.gif->Error);
      // ext[0] is the length of the block and its data starts at ext + 1.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read up to the null that ends them, or the next record
      // would be sought in the middle of this extension.
      while (ext) {
        if (DGifGetExtensionNext(g.gif, &ext) == GIF_ERROR) return gifFail(g.gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(g.gif) == GIF_ERROR) return gifFail(g.gif->Error);
    int w = g.gif->Image.Width, h = g.gif->Image.Height;
    BRL_TRY(CheckDecodeSize(static_cast<uint64_t>(std::max(w, 0)), static_cast<uint64_t>(std::max(h, 0))));
    // The frame's own colour table takes precedence over the global one.
    ColorMapObject* cmap = g.gif->Image.ColorMap ? g.gif->Image.ColorMap : g.gif->SColorMap;
    if (!cmap) return Fail("gif: no color table", ErrKind::Invalid);

    std::vector<GifPixelType> idx(static_cast<size_t>(w) * h);
    auto readLine = [&](int y) { return DGifGetLine(g.gif, idx.data() + static_cast<size_t>(y) * w, w); };
    if (g.gif->Image.Interlace) {
      // Interlaced rows arrive in four passes: for 10 rows 0 and 8, then 4, then 2 and 6, then the
      // odd ones.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < h; y += step[pass])
          if (readLine(y) == GIF_ERROR) return gifFail(g.gif->Error);
    } else {
      for (int y = 0; y < h; ++y)
        if (readLine(y) == GIF_ERROR) return gifFail(g.gif->Error);
    }

    int ch = transparent >= 0 ? 4 : 3;
    Image out = Image::New(w, h, ch);
    const GifPixelType* s = idx.data();
    for (int y = 0; y < h; ++y) {
      uint8_t* d = out.row(y);
      for (int x = 0; x < w; ++x, ++s, d += ch) {
        int i = *s;
        if (i == transparent) {
          std::memset(d, 0, ch);  // premultiplied: transparent is all zero
          continue;
        }
        // Tested after transparency, so a transparent index may lie outside the table.
        if (i >= cmap->ColorCount) return Fail("gif: invalid pixel value", ErrKind::Invalid);
        d[0] = cmap->Colors[i].Red;
        d[1] = cmap->Colors[i].Green;
        d[2] = cmap->Colors[i].Blue;
        if (ch == 4) d[3] = 255;
      }
    }
    return out;
  }
}

}  // namespace brl::imaging
