#pragma once
// A request body as a byte stream, read on the handler's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::http {

// Bodies of forms without files ("/login", every URL-encoded form) are read
// up to this size; beyond it they are refused with 413.
inline constexpr size_t kMaxFormBody = 1 << 20;
// Free space an upload spilled to disk must leave in the temporary folder.
inline constexpr uint64_t kDefaultSpillFloor = uint64_t{1} << 30;

class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to n bytes into buf. 0 means the body has ended. An error means
  // the body could not be read (connection lost, malformed chunking, ...).
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A body held in memory (tests, the recorder, small bodies).
class StringBody : public BodyReader {
 public:
  // Reads data from its start; never fails.
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads the whole body; fails with "http: request body too large" (TooLarge) past limit bytes.
Result<std::string> ReadAll(BodyReader& r, size_t limit);

}  // namespace brl::http
