/*
 * Appends log records to one file and, when the next record would pass maxBytes, renames that file
 * with a UTC stamp and starts an empty one. Append drives this: it opens the file on first use,
 * rotates through OpenNew, then has Mill delete or compress the renamed files. No list of old
 * files is kept in memory; Mill reads their times back from their names, so BackupName and
 * ParseStamp must keep the same format. Append holds mu_ throughout, and the private helpers rely
 * on that instead of locking.
 */
#include "logging/rotate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/strings.h"
#include "common/timefmt.h"

namespace brl::logging {

namespace {

constexpr std::string_view kGz = ".gz";

// Reads errno, so call it before anything else that may change errno, such as a close.
Error Errno(std::string_view op, std::string_view path) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errno)), ErrKind::IO);
}

// "<base name without extension>-" and the extension of the log file.
std::pair<std::string, std::string> PrefixAndExt(std::string_view path) {
  // "/logs/brindlow.log" gives "brindlow-" and ".log". The dash keeps the live file out of Mill's
  // list.
  std::string base = paths::Base(path);
  std::string ext = paths::Ext(base);
  return {base.substr(0, base.size() - ext.size()) + "-", ext};
}

// Reads "2006-01-02T15-04-05.000" as UTC; false when it is not that form.
bool ParseStamp(std::string_view s, int64_t& unixNanos) {
  if (s.size() != 23) return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
  }
  // Digits only, by the shape above.
  auto num = [&](size_t pos, size_t n) { return static_cast<int>(str::ParseInt(s.substr(pos, n)).value_or(0)); };
  // "2026-09-05T13-30-12.007" gives tm_year 126 and tm_mon 8, as tm counts years from 1900 and
  // months from 0; the 007 adds 7000000 ns.
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm takes the fields as UTC; mktime would shift them by the local zone.
  time_t t = timegm(&tm);
  unixNanos = static_cast<int64_t>(t) * 1000000000 + int64_t{num(20, 3)} * 1000000;
  return true;
}

// Removes src only once the gzip copy is complete. After a failure src stays under its old name,
// so a later Mill finds it and tries again.
Status CompressFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Errno("open", src));
  struct stat st {};
  mode_t mode = 0644;
  if (::fstat(in, &st) == 0) mode = st.st_mode & 0777;
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    Error e = Errno("open", dst);
    ::close(in);
    return Fail(e);
  }
  gzFile gz = gzdopen(out, "wb");
  if (!gz) {
    ::close(out);
    ::close(in);
    ::unlink(dst.c_str());
    return Fail("gzip open failed for " + dst, ErrKind::IO);
  }
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf, static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
  }
  // Closing writes out what zlib still buffers, so a full disk may show only here; src must stay
  // until this has been checked.
  if (gzclose(gz) != Z_OK) ok = false;  // also closes out
  ::close(in);
  if (!ok) {
    ::unlink(dst.c_str());
    return Fail("failed to compress " + src, ErrKind::IO);
  }
  ::unlink(src.c_str());
  return Ok();
}

}  // namespace

RotatingFile::RotatingFile(std::string path, RotateOptions opt) : path_(std::move(path)), opt_(std::move(opt)) {}

RotatingFile::~RotatingFile() { Close(); }

void RotatingFile::Close() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t RotatingFile::Now() const {
  if (opt_.nowNanos) return opt_.nowNanos();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RotatingFile::BackupName(std::string_view path, int64_t ns) {
  auto [prefix, ext] = PrefixAndExt(path);
  const timefmt::Time t = timefmt::Time::Unix(0).Add(std::chrono::nanoseconds(ns));  // UTC
  // Strftime gives whole seconds, so the milliseconds are added here, padded to the three digits
  // ParseStamp demands.
  std::string name =
      fmt::format("{}{}.{:03}{}", prefix, timefmt::Strftime(t, "%Y-%m-%dT%H-%M-%S"), t.Nanosecond() / 1000000, ext);
  return paths::Join(paths::Dir(path), name);
}

Status RotatingFile::Append(std::string_view line) {
  std::lock_guard lk(mu_);
  int64_t n = static_cast<int64_t>(line.size());
  // Refused before anything is opened or renamed, since even an empty file could not hold it.
  if (n > opt_.maxBytes)
    return Fail(fmt::format("write length {} exceeds maximum file size {}", n, opt_.maxBytes), ErrKind::Invalid);
  if (fd_ < 0) {
    BRL_TRY(OpenExistingOrNew(line.size()));
  }
  // The file may fill exactly: with a limit of 100 and size_ 60, a record of 40 still fits and one
  // of 41 rotates first.
  if (size_ + n > opt_.maxBytes) {
    BRL_TRY(OpenNew());
    Mill();
  }
  while (!line.empty()) {
    ssize_t w = ::write(fd_, line.data(), line.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail(Errno("write", path_));
    size_ += w;
    line.remove_prefix(static_cast<size_t>(w));
  }
  return Ok();
}

Status RotatingFile::OpenExistingOrNew(size_t writeLen) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return Fail(Errno("stat", path_));
  }
  // On opening, reaching the limit is enough: 60 bytes plus a record of 40 rotates at 100. size_
  // is then 0, so Append does not rotate again.
  if (st.st_size + static_cast<int64_t>(writeLen) >= opt_.maxBytes) {
    BRL_TRY(OpenNew());
    Mill();
    return Ok();
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return OpenNew();  // unreadable old file: start over beside it
  fd_ = fd;
  size_ = st.st_size;
  return Ok();
}

Status RotatingFile::OpenNew() {
  // fd_ is reset first, so that if the rename or open below fails, the next Append starts over at
  // OpenExistingOrNew.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    mode = st.st_mode & 0777;
    std::string dest = BackupName(path_, Now());
    if (::rename(path_.c_str(), dest.c_str()) != 0) return Fail(Errno("rename", path_));
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Errno("open", path_));
  fd_ = fd;
  size_ = 0;
  return Ok();
}

// Deletes rotated files past the count and age limits and compresses the rest.
void RotatingFile::Mill() {
  // Runs on the logging thread with mu_ held, so other writers wait until the compression is done.
  if (opt_.maxBackups == 0 && opt_.maxAgeDays == 0 && !opt_.compress) return;
  std::string dir = paths::Dir(path_);
  auto [prefix, ext] = PrefixAndExt(path_);
  struct Old {
    std::string name;
    int64_t t;
  };
  std::vector<Old> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    struct stat st {};
    if (::lstat(paths::Join(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest(name);
    rest.remove_prefix(prefix.size());
    if (rest.ends_with(kGz)) rest.remove_suffix(kGz.size());
    if (!rest.ends_with(ext)) continue;
    rest.remove_suffix(ext.size());
    int64_t t = 0;
    if (ParseStamp(rest, t)) files.push_back({name, t});
  }
  ::closedir(d);
  // Newest first, because the count limit below keeps the names it meets first.
  std::sort(files.begin(), files.end(), [](const Old& a, const Old& b) { return a.t > b.t; });

  std::vector<Old> remove, remaining;
  if (opt_.maxBackups > 0 && static_cast<size_t>(opt_.maxBackups) < files.size()) {
    std::set<std::string> preserved;
    for (const auto& f : files) {
      // A file and its .gz count as one backup. With maxBackups 3 and A.log, A.log.gz, B.log.gz,
      // C.log.gz, D.log.gz from newest to oldest, the set grows 1, 1, 2, 3, 4 and only D goes.
      std::string key = f.name.ends_with(kGz) ? f.name.substr(0, f.name.size() - kGz.size()) : f.name;
      preserved.insert(key);
      if (preserved.size() > static_cast<size_t>(opt_.maxBackups)) {
        remove.push_back(f);
      } else {
        remaining.push_back(f);
      }
    }
  } else {
    remaining = files;
  }
  if (opt_.maxAgeDays > 0) {
    // Age comes from the stamp in the name, not the file's modification time, so copying or
    // compressing a file does not make it younger.
    int64_t cutoff = Now() - int64_t{opt_.maxAgeDays} * 24 * 3600 * 1000000000LL;
    std::vector<Old> keep;
    for (auto& f : remaining) (f.t < cutoff ? remove : keep).push_back(f);
    remaining = std::move(keep);
  }
  for (const auto& f : remove) ::unlink(paths::Join(dir, f.name).c_str());
  if (opt_.compress) {
    for (const auto& f : remaining) {
      if (f.name.ends_with(kGz)) continue;
      std::string src = paths::Join(dir, f.name);
      (void)CompressFile(src, src + std::string(kGz));
    }
  }
}

}  // namespace brl::logging
