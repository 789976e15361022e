#pragma once
// A request body as a byte stream, read on the handler's thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace brl::http {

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
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads the whole body; fails with "http: request body too large" past limit bytes.
Result<std::string> ReadAll(BodyReader& r, size_t limit);

}  // namespace brl::http
