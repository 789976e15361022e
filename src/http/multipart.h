#pragma once
// Streaming multipart/form-data parsing. The reader pulls parts one at a time
// from a body; ReadMultipartForm builds a whole form, keeping file data in
// memory up to a limit and spilling the rest to temporary files named
// "brl-upload-*" in the temporary folder.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http/body.h"
#include "http/headers.h"

namespace brl::http {

inline constexpr std::string_view kErrMessageTooLarge = "multipart: message too large";
// A spill would leave less free space than MultipartLimits::min_free.
inline constexpr std::string_view kErrNoSpace = "multipart: not enough free space for the upload";

// One part being read from the stream; valid until the next NextPart call.
class MultipartPart : public BodyReader {
 public:
  // The part's own header fields.
  const Headers& header() const { return header_; }
  // The "name" and "filename" parameters of "Content-Disposition" (filename
  // reduced to its last path component); "" when absent.
  const std::string& FormName() const { return form_name_; }
  const std::string& FileName() const { return file_name_; }
  bool HasFileName() const { return has_file_name_; }
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  friend class MultipartReader;
  class MultipartReader* r_ = nullptr;
  Headers header_;
  std::string form_name_, file_name_;
  bool has_file_name_ = false;
};

class MultipartReader {
 public:
  // boundary without the leading "--".
  MultipartReader(BodyReader& body, std::string boundary);
  ~MultipartReader();
  // The next part, nullptr after the closing boundary, or an error for
  // malformed input. Unread data of the previous part is skipped.
  Result<MultipartPart*> NextPart();

 private:
  friend class MultipartPart;
  Result<size_t> ReadPart(char* buf, size_t n);
  Status Fill();  // reads more of the body into buf_
  // NextPart's steps.
  Status skipRestOfPart();
  Result<std::string> readLine();  // one line without its CRLF, of at most max_header_bytes_
  Result<bool> toNextPart();       // past the boundary line; false once the form ends
  Result<std::unique_ptr<MultipartPart>> readPartHeader();
  BodyReader& body_;
  std::string dash_boundary_;  // "--" + boundary
  std::string delim_;          // "\r\n--" + boundary
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool part_done_ = true;
  bool finished_ = false;
  bool started_ = false;
  size_t max_header_bytes_ = 16 << 10, max_header_fields_ = 1000;
  std::unique_ptr<MultipartPart> part_;
};

// The boundary of a "multipart/form-data" Content-Type, or an error.
Result<std::string> MultipartBoundary(std::string_view content_type);

// An uploaded file of a parsed form. Copies share the data; a spilled
// temporary file is removed when the last copy (and the form) is gone.
class FileHeader {
 public:
  std::string filename;  // last path component as sent
  Headers header;        // the part's own headers ("Content-Type", ...)
  int64_t size = 0;

  // A reader over the file's bytes from the start.
  Result<std::unique_ptr<BodyReader>> Open() const;
  // Path of the temporary file when the data was spilled, else "".
  std::string TempPath() const;
  bool InMemory() const;

  struct Storage;
  std::shared_ptr<Storage> storage;
};

class MultipartForm {
 public:
  std::map<std::string, std::vector<std::string>, std::less<>> value;
  std::map<std::string, std::vector<FileHeader>, std::less<>> file;
  // Removes every temporary file now (copies of FileHeader then fail to Open).
  void RemoveAll();
};

struct MultipartLimits {
  // File bytes kept in memory; beyond this they go to temporary files.
  int64_t max_memory = 32 << 20;
  // Bytes of non-file values allowed beyond max_memory.
  int64_t max_value_bytes = 10 << 20;
  size_t max_parts = 1000;
  // Header fields over all parts.
  size_t max_headers = 10000;
  // Folder for temporary files ("" = /tmp; the program hands down its installation's).
  std::string temp_dir;
  // Free bytes a spill must leave in temp_dir's file system (0: no floor).
  uint64_t min_free = kDefaultSpillFloor;
};

// Parses the whole form. Too many parts or values past the limits fail with
// kErrMessageTooLarge; malformed input fails with a message saying why.
// Temporary files made before a failure are removed.
Result<std::shared_ptr<MultipartForm>> ReadMultipartForm(BodyReader& body, std::string_view boundary,
                                                         const MultipartLimits& limits);

}  // namespace brl::http
