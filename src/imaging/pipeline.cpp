#include "imaging/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"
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

// Reads the whole file. openFailed: the open step failed (else a read failed).
// Only a regular file of at most kMaxSourceBytes is read: a FIFO, a device or
// a folder named like a photo would otherwise hold a worker for ever.
Result<std::vector<uint8_t>> readAll(const std::string& path, bool& openFailed) {
  openFailed = false;
  auto refuse = [&](Error e) {
    openFailed = true;
    return Fail(std::move(e));
  };
  Fd f;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) return refuse(sysError("open", path, errno));
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return refuse(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return refuse(Error(fmt::format("open {}: not a regular file", path), ErrKind::Invalid));
  if (st.st_size > kMaxSourceBytes)
    return refuse(Error(fmt::format("open {}: file of {} bytes is larger than the limit of {} bytes", path,
                                    st.st_size, kMaxSourceBytes),
                        ErrKind::Invalid));
  // Read straight into the buffer, sized by fstat plus a spare byte that
  // shows whether the file grew since.
  std::vector<uint8_t> buf(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == buf.size()) buf.resize(std::min(buf.size() * 2, static_cast<size_t>(kMaxSourceBytes) + 1));
    ssize_t n = ::read(f.fd, buf.data() + used, buf.size() - used);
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
  buf.resize(used);
  return buf;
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

struct Resized {
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> source;
};

// square > 0: ResizeImageMaxDim's square box. Without keepSource the file's
// bytes are dropped once decoded, so they are not held through resize and encode.
Result<Resized> resize(const std::string& src, int square, bool keepSource) {
  bool openFailed = false;
  auto data = readAll(src, openFailed);
  if (!data) {
    if (openFailed) return Fail(Error::Wrapv("open file failed", data.error(), ErrKind::IO));
    return Fail(Error::Wrapv("image decode failed", data.error(), ErrKind::Invalid));
  }
  Bytes bytes(*data);
  int orientation = GetExifOrientation(bytes);
  bool rotated = orientation >= 5 && orientation <= 8;
  int boxW = square > 0 ? square : rotated ? kBoxShort : kBoxLong;
  int boxH = square > 0 ? square : rotated ? kBoxLong : kBoxShort;

  // A square box only needs the picture's fitted size covered: a 6000 x 4000
  // photo in 2000 x 2000 is decoded at 2250 x 1500, not 3000 x 2000.
  int decodeW = boxW, decodeH = boxH;
  if (square > 0 && isJPEGName(src))
    if (auto stored = jpegFrameSize(bytes); stored && stored->width > 0 && stored->height > 0) {
      Size fitted = FitSize(stored->width, stored->height, square, square);
      decodeW = fitted.width, decodeH = fitted.height;
    }

  // The decoded picture's bytes count against the process's decode budget
  // until it is fitted and dropped.
  DecodeReservation reservation;
  Result<Image> img = Fail("no decoder ran");
  bool outOfMemory = false;
  try {
    if (isJPEGName(src)) img = DecodeJPEGScaled(bytes, decodeW, decodeH);
    if (!img) img = DecodeGeneric(bytes);
  } catch (const std::bad_alloc&) {
    // A picture within the size limit can still be more than this machine holds.
    img = Fail("out of memory", ErrKind::Invalid);
    outOfMemory = true;
  }
  // Data that no decoder reads is damaged, or no picture at all; a picture
  // too large to decode here is neither.
  if (!img)
    return Fail(Error::Wrapv("image decode failed", img.error(),
                             outOfMemory || reservation.Refused() ? ErrKind::Invalid : ErrKind::Corrupt));
  if (!keepSource) *data = std::vector<uint8_t>();

  if (square <= 0) {
    int w = img->width, h = img->height;
    if (w < h && !rotated) boxW = kBoxShort, boxH = kBoxLong;
    else if (h < w && rotated) boxW = kBoxLong, boxH = kBoxShort;
  }
  Image fitted = Fit(*img, boxW, boxH);
  img = Image{};  // release the decoded picture early
  reservation.Release();
  if (orientation != 1) fitted = ApplyOrientation(fitted, orientation);
  auto jpeg = EncodeJPEG(fitted);
  if (!jpeg) return Fail(Error::Wrapv("encodeJPEG failed", jpeg.error()));
  return Resized{std::move(*jpeg), std::move(*data)};
}

// Writers of the same destination take turns, so two imports of one name
// never share a ".tmp" file.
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

Result<std::vector<uint8_t>> ResizeImage(const std::string& src) {
  BRL_ASSIGN_OR_RETURN(auto r, resize(src, 0, false));
  return std::move(r.jpeg);
}

Result<std::vector<uint8_t>> ResizeImageMaxDim(const std::string& src, int size) {
  if (size <= 0) return Fail("image size must be positive", ErrKind::Invalid);
  BRL_ASSIGN_OR_RETURN(auto r, resize(src, size, false));
  return std::move(r.jpeg);
}

Result<std::vector<uint8_t>> TransferMetadataFrom(std::span<const uint8_t> srcBytes, std::span<const uint8_t> jpeg) {
  // Only the source's markers up to its scan are walked; its APP1 payload is read in place.
  BRL_ASSIGN_OR_RETURN(auto exif, FindExifPayload(srcBytes));
  if (!exif) return Fail("exif: source has no EXIF data", ErrKind::NotFound);
  BRL_ASSIGN_OR_RETURN(auto editor, ExifEditor::FromPayload(*exif));
  (void)editor.SetShort(kTagOrientation, 1);  // the pixels are upright now
  return WithExif(jpeg, editor.Payload());
}

Result<std::vector<uint8_t>> TransferMetadata(const std::string& src, std::span<const uint8_t> jpeg) {
  bool openFailed = false;
  BRL_ASSIGN_OR_RETURN(auto data, readAll(src, openFailed));
  return TransferMetadataFrom(data, jpeg);
}

Status WriteFileAtomic(const std::string& dst, std::span<const uint8_t> bytes) {
  if (auto ok = paths::MkdirAll(paths::Dir(dst)); !ok) return Wrap("failed to create destination dir", ok.error());
  std::lock_guard lk(destinationLock(dst));
  std::string tmp = files::GalleryTempPath(dst);
  {
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.fd < 0) return Fail(Error::Wrapv("failed to write temp file", sysError("open", tmp, errno), ErrKind::IO));
    auto ok = writeAll(f.fd, bytes);
    // Synced before the rename, so a crash never leaves a short file under the real name.
    if (ok && ::fsync(f.fd) != 0) ok = Fail(std::strerror(errno), ErrKind::IO);
    int closed = ::close(f.fd);
    f.fd = -1;
    if (ok && closed != 0) ok = Fail(std::strerror(errno), ErrKind::IO);
    if (!ok) {
      ::unlink(tmp.c_str());
      return Fail(Error::Wrapv("failed to write temp file", Error(fmt::format("write {}: {}", tmp, ok.error().message())),
                               ErrKind::IO));
    }
  }
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    Error e = sysError("rename", tmp, errno);
    ::unlink(tmp.c_str());
    return Fail(Error::Wrapv("failed to rename into place", e, ErrKind::IO));
  }
  return Ok();
}

Status ProcessAndSaveImage(const std::string& src, const std::string& dst) {
  BRL_ASSIGN_OR_RETURN(auto r, resize(src, 0, true));
  std::vector<uint8_t> out = std::move(r.jpeg);
  if (isJPEGName(src)) {
    // Without EXIF (or with a damaged one) the copy simply carries none.
    if (auto withExif = TransferMetadataFrom(r.source, out)) out = std::move(*withExif);
  }
  r.source.clear();
  r.source.shrink_to_fit();
  return WriteFileAtomic(dst, out);
}

}  // namespace brl::imaging
