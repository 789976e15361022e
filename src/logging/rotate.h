#pragma once
// A log file that rotates by size: the current file is renamed to
// "<base>-<UTC time 2006-01-02T15-04-05.000>.log", a new one is started, and
// old rotated files are compressed with gzip and pruned by count and age.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "logging/log.h"

namespace brl::logging {

struct RotateOptions {
  int64_t maxBytes = 5 * 1024 * 1024;  // rotate before the file would pass this
  int maxBackups = 3;                  // rotated files kept (0: all)
  int maxAgeDays = 28;                 // rotated files older than this are deleted (0: never)
  bool compress = true;                // gzip rotated files
  std::function<int64_t()> nowNanos;   // clock; the system clock when unset
};

class RotatingFile : public Sink {
 public:
  RotatingFile(std::string path, RotateOptions opt);
  ~RotatingFile() override;

  // Never fails to the caller: a failed write is dropped.
  void Write(std::string_view line) override { (void)Append(line); }
  // One whole record; a record larger than maxBytes is refused.
  Status Append(std::string_view line);
  void Close();

  const std::string& path() const { return path_; }
  // The rotated name for a point in time, e.g. brindlow-2026-09-05T13-30-12.007.log.
  static std::string BackupName(std::string_view path, int64_t unixNanos);

 private:
  Status OpenExistingOrNew(size_t writeLen);
  Status OpenNew();
  void Mill();
  int64_t Now() const;

  std::string path_;
  RotateOptions opt_;
  std::mutex mu_;  // guards fd_ and size_
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace brl::logging
