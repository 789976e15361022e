#include "imaging/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/whole_file.h"
#include "imaging/decode.h"
#include "imaging/decode_budget.h"
#include "imaging/encode.h"
#include "imaging/exif.h"
#include "imaging/jpeg_segments.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"

namespace brl::imaging {

namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)), ErrKind::IO);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file into buf; the bytes are valid until buf is next taken.
// openFailed: the open step failed (else a read failed). Only a regular file
// of at most kMaxSourceBytes is read: a FIFO, a device or a folder named like
// a photo would otherwise hold a worker for ever. With a reservation, the
// file's size is taken from the decode budget before it is read.
Result<Bytes> readAll(const std::string& path, files::FinalLink link, bool& openFailed, ReusedBuffer& buf,
                      DecodeReservation* reservation = nullptr) {
  openFailed = false;
  auto refuse = [&](Error e) {
    openFailed = true;
    return Fail(std::move(e));
  };
  Fd f;
  auto opened = files::OpenForReading(path, link);
  if (!opened) return refuse(opened.error());
  f.fd = *opened;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return refuse(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return refuse(Error(fmt::format("open {}: not a regular file", path), ErrKind::Invalid));
  if (st.st_size > kMaxSourceBytes)
    return refuse(Error(fmt::format("open {}: file of {} bytes is larger than the limit of {} bytes", path, st.st_size,
                                    kMaxSourceBytes),
                        ErrKind::Invalid));
  if (reservation) BRL_TRY(reservation->HoldSource(static_cast<uint64_t>(st.st_size)));
  // Read straight into the buffer, sized by fstat plus a spare byte that
  // shows whether the file grew since; the read overwrites what it holds.
  size_t room = static_cast<size_t>(st.st_size) + 1;
  uint8_t* data = buf.Take(room);
  size_t used = 0;
  for (;;) {
    if (used == room) {
      room = std::min(room * 2, static_cast<size_t>(kMaxSourceBytes) + 1);
      data = buf.Grow(room, used);
    }
    ssize_t n = ::read(f.fd, data + used, room - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // A file still being written may grow past the limit after fstat.
    if (used > static_cast<size_t>(kMaxSourceBytes))
      return refuse(Error(fmt::format("open {}: file grew larger than the limit of {} bytes", path, kMaxSourceBytes),
                          ErrKind::Invalid));
  }
  return Bytes(data, used);
}

bool isJPEGName(const std::string& path) {
  std::string ext = str::ToLower(paths::Ext(path));
  return ext == ".jpg" || ext == ".jpeg";
}

// The stored size from the first frame header; none when there is none before the scan.
std::optional<Size> jpegFrameSize(Bytes d) {
  std::optional<Size> size;
  (void)WalkJpegSegments(d, [&](const SegmentRef& s) {
    const bool sof = s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC;
    if (size || !sof || s.end - s.payload < 5) return;
    size = Size{(d[s.payload + 3] << 8) | d[s.payload + 4], (d[s.payload + 1] << 8) | d[s.payload + 2]};
  });
  return size;
}

// Each worker's memory for the photo in hand, kept for its next one: the
// file's bytes, the scaled decode, the fitted copy. A buffer grown past
// kKeptBufferBytes by an unusual picture is let go after it.
// A picture decoded as its planes has two of each more: its chroma planes.
struct WorkerBuffers {
  ReusedBuffer file, decoded, fitted, decodedCb, decodedCr, fittedCb, fittedCr;
  std::array<ReusedBuffer*, 7> All() {
    return {&file, &decoded, &fitted, &decodedCb, &decodedCr, &fittedCb, &fittedCr};
  }
  void Trim() {
    for (ReusedBuffer* b : All()) b->Trim(kKeptBufferBytes);
  }
  static constexpr size_t kKeptBufferBytes = size_t{64} << 20;
};

WorkerBuffers& workerBuffers() {
  thread_local WorkerBuffers b;
  return b;
}

struct Resized {
  std::vector<uint8_t> jpeg;
  Bytes source;  // the file's bytes, in the calling thread's buffers until its next resize
};

// The size a JPEG is decoded at, for the box the copy takes on the stored
// pixels. A square box needs only the picture's fitted size covered: 6000 x
// 4000 in 2000 x 2000 is decoded at 2250 x 1500, not 3000 x 2000. The
// gallery's box follows the oriented shape, and a picture turned by its
// Orientation (5 to 8) lies on its side, so the stored frame's own shape picks
// 1200 x 800 or 800 x 1200: 6000 x 4000 stored is decoded at 1500 x 1000
// whichever way it is shown.
Size decodeSize(const std::string& src, Bytes bytes, int square, int boxW, int boxH) {
  Size decode{boxW, boxH};
  if (!isJPEGName(src)) return decode;
  auto stored = jpegFrameSize(bytes);
  if (!stored || stored->width <= 0 || stored->height <= 0) return decode;
  if (square > 0) return FitSize(stored->width, stored->height, square, square);
  if (stored->width != stored->height) {
    const bool tall = stored->width < stored->height;
    decode = {tall ? kBoxShort : kBoxLong, tall ? kBoxLong : kBoxShort};
  }
  return decode;
}

// A 4:2:0 JPEG, as cameras write, is fitted and turned plane by plane as it
// is stored and encoded so: no conversion to RGB and back, and its chroma at
// a quarter of the pixels throughout.
Result<std::vector<uint8_t>> copyByPlanes(Planes& p, int square, bool rotated, int orientation, int boxW, int boxH,
                                          WorkerBuffers& buffers, DecodeReservation& reservation) {
  if (square <= 0) {
    if (p.y.width < p.y.height && !rotated) boxW = kBoxShort, boxH = kBoxLong;
    else if (p.y.height < p.y.width && rotated) boxW = kBoxLong, boxH = kBoxShort;
  }
  const Size fit = FitSize(p.y.width, p.y.height, boxW, boxH);
  Planes f{ResizeLinear(p.y, fit.width, fit.height, &buffers.fitted),
           ResizeLinear(p.cb, (fit.width + 1) / 2, (fit.height + 1) / 2, &buffers.fittedCb),
           ResizeLinear(p.cr, (fit.width + 1) / 2, (fit.height + 1) / 2, &buffers.fittedCr)};
  reservation.ReleasePicture();
  if (orientation != 1) {
    f.y = ApplyOrientation(f.y, orientation, &buffers.decoded);
    f.cb = ApplyOrientation(f.cb, orientation, &buffers.decodedCb);
    f.cr = ApplyOrientation(f.cr, orientation, &buffers.decodedCr);
  }
  auto jpeg = EncodeJPEGPlanes(f.y, f.cb, f.cr);
  if (!jpeg) return Fail(Error::Wrapv("encodeJPEG failed", jpeg.error()));
  return std::move(*jpeg);
}

// One try at the copy. square > 0: ResizeImageMaxDim's square box.
Result<Resized> resizeOnce(const std::string& src, files::FinalLink link, int square, DecodeReservation& reservation) {
  WorkerBuffers& buffers = workerBuffers();
  bool openFailed = false;
  auto data = readAll(src, link, openFailed, buffers.file, &reservation);
  if (!data) {
    if (openFailed) return Fail(Error::Wrapv("open file failed", data.error(), ErrKind::IO));
    return Fail(Error::Wrapv("image decode failed", data.error(), ErrKind::Invalid));
  }
  Bytes bytes = *data;
  int orientation = GetExifOrientation(bytes);
  bool rotated = orientation >= 5 && orientation <= 8;
  int boxW = square > 0 ? square : rotated ? kBoxShort : kBoxLong;
  int boxH = square > 0 ? square : rotated ? kBoxLong : kBoxShort;
  const Size decode = decodeSize(src, bytes, square, boxW, boxH);

  // The decoded picture's bytes count against the process's decode budget,
  // beside the source's, until it is fitted and dropped.
  Result<Image> img = Fail("no decoder ran");
  bool outOfMemory = false;
  try {
    if (isJPEGName(src)) {
      auto planes = DecodeJPEGScaledPlanes(bytes, decode.width, decode.height, buffers.decoded, buffers.decodedCb,
                                           buffers.decodedCr);
      if (planes) {
        BRL_ASSIGN_OR_RETURN(auto jpeg,
                             copyByPlanes(*planes, square, rotated, orientation, boxW, boxH, buffers, reservation));
        return Resized{std::move(jpeg), bytes};
      }
      // Any other stream, or one TurboJPEG warns of, takes the RGB decode.
      img = DecodeJPEGScaled(bytes, decode.width, decode.height, &buffers.decoded);
    }
    // Data the fast decoder found damaged, or a picture too large for it, is
    // so for the full one too; anything else it refuses (CMYK, another
    // format under a .jpg name) the generic decoders may read.
    if (!img && !reservation.Short() && !reservation.Refused() && !img.error().Is(ErrKind::Corrupt))
      img = DecodeGeneric(bytes);
  } catch (const std::bad_alloc&) {
    // A picture within the size limit can still be more than this machine holds.
    img = Fail("out of memory", ErrKind::Invalid);
    outOfMemory = true;
  }
  if (!img && reservation.Short()) return Fail(img.error());
  // Data that no decoder reads is damaged, or no picture at all; a picture
  // too large to decode here is neither.
  if (!img)
    return Fail(Error::Wrapv("image decode failed", img.error(),
                             outOfMemory || reservation.Refused() ? ErrKind::Invalid : ErrKind::Corrupt));

  if (square <= 0) {
    int w = img->width, h = img->height;
    if (w < h && !rotated) boxW = kBoxShort, boxH = kBoxLong;
    else if (h < w && rotated) boxW = kBoxLong, boxH = kBoxShort;
  }
  Image fitted = Fit(*img, boxW, boxH, &buffers.fitted);
  img = Image{};  // a generic decoder's picture goes early
  reservation.ReleasePicture();
  // Turned into the decode's buffer, which the fitted copy no longer needs.
  if (orientation != 1) fitted = ApplyOrientation(fitted, orientation, &buffers.decoded);
  auto jpeg = EncodeJPEG(fitted);
  if (!jpeg) return Fail(Error::Wrapv("encodeJPEG failed", jpeg.error()));
  return Resized{std::move(*jpeg), bytes};
}

// The copy, within the decode budget: the source's bytes are held from
// before it is read until the caller's reservation ends. When the budget has
// no room for the picture beside them, the worker lets go of all its memory
// before it waits (a worker waiting with its source held would keep memory
// the budget no longer counts), then reads and decodes again.
Result<Resized> ResizeImage(const std::string& src, files::FinalLink link, int square, DecodeReservation& reservation) {
  constexpr int kTries = 3;
  reservation.GiveWayWhenShort(true);
  for (int attempt = 1;; ++attempt) {
    // The last try waits holding what it has, so it always ends.
    if (attempt == kTries) reservation.GiveWayWhenShort(false);
    Result<Resized> r = Fail("no try ran");
    try {
      r = resizeOnce(src, link, square, reservation);
    } catch (const std::bad_alloc&) {
      // The file's buffer could not be had: this photo fails, the buffers stay usable.
      return Fail(Error::Wrapv("image decode failed", Error("out of memory"), ErrKind::Invalid));
    }
    if (r || reservation.Short() == 0) return r;
    for (ReusedBuffer* b : workerBuffers().All()) b->Trim(0);
    if (auto ok = reservation.WaitForShort(); !ok)
      return Fail(Error::Wrapv("image decode failed", ok.error(), ErrKind::Invalid));
  }
}

// Ends a call that used the worker's buffers: they are trimmed once nothing points into them.
struct TrimBuffersAfter {
  ~TrimBuffersAfter() { workerBuffers().Trim(); }
};

// Writers of the same destination take turns, so two imports of one name
// never share a temporary file.
std::mutex& destinationLock(const std::string& dst) {
  static std::mutex stripes[64];
  return stripes[std::hash<std::string>{}(dst) % 64];
}

Status writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno), ErrKind::IO);
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

Result<std::vector<uint8_t>> ResizeImageMaxDim(const std::string& src, int size) {
  if (size <= 0) return Fail("image size must be positive", ErrKind::Invalid);
  TrimBuffersAfter trim;
  DecodeReservation reservation;
  BRL_ASSIGN_OR_RETURN(auto r, ResizeImage(src, files::FinalLink::Follow, size, reservation));
  return std::move(r.jpeg);
}

Result<std::vector<uint8_t>> TransferMetadata(std::span<const uint8_t> srcBytes, std::span<const uint8_t> jpeg) {
  // Only the source's markers up to its scan are walked; its APP1 payload is read in place.
  BRL_ASSIGN_OR_RETURN(auto exif, FindExifPayload(srcBytes));
  if (!exif) return Fail("exif: source has no EXIF data", ErrKind::NotFound);
  BRL_ASSIGN_OR_RETURN(auto editor, ExifEditor::FromPayload(*exif));
  (void)editor.SetShort(kTagOrientation, 1);  // the pixels are upright now
  return WithExif(jpeg, editor.Payload());
}

Status WriteFileAtomic(const std::string& dst, std::span<const uint8_t> bytes) {
  if (auto ok = paths::MkdirAll(paths::Dir(dst)); !ok) return Wrap("failed to create destination dir", ok.error());
  std::lock_guard lk(destinationLock(dst));
  // Synced before its rename and its folder after (files::WriteWhole), so no
  // crash nor power cut leaves a short file under the real name; a stale
  // temporary file of an earlier crash is written over.
  auto fill = [&](int fd, const std::string& tmp) -> Status {
    if (auto ok = writeAll(fd, bytes); !ok)
      return Fail(Error::Wrapv("failed to write temp file",
                               Error(fmt::format("write {}: {}", tmp, ok.error().message())), ErrKind::IO));
    return Ok();
  };
  return files::WriteWhole(dst, fill, {.tempPath = files::GalleryTempPath(dst), .overTemp = true});
}

Status ProcessAndSaveImage(const std::string& src, const std::string& dst) {
  TrimBuffersAfter trim;
  // Held while the source's bytes are, to the end of the call.
  DecodeReservation reservation;
  // Every door hands the worker a file itself (the monitor a link's target,
  // checked inside its folder): a link swapped in since is not followed.
  BRL_ASSIGN_OR_RETURN(auto r, ResizeImage(src, files::FinalLink::Refuse, 0, reservation));
  std::vector<uint8_t> out = std::move(r.jpeg);
  if (isJPEGName(src)) {
    // Without EXIF (or with a damaged one) the copy simply carries none.
    if (auto withExif = TransferMetadata(r.source, out)) out = std::move(*withExif);
  }
  return WriteFileAtomic(dst, out);
}

}  // namespace brl::imaging
