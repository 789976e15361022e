/*
 * Parses a multipart body as it streams in and collects it into a form. MultipartReader keeps a
 * window of the body in one buffer: NextPart skips to the next boundary and reads the part's
 * header, and ReadPart then hands out its data up to the following delimiter, so parts can only be
 * read in order. ReadMultipartForm drives that loop under limits on parts, header fields and
 * memory, keeping values and small files in memory and moving larger files to temporary ones.
 * FileHeader::Storage, shared by header copies and open readers, deletes such a file when the last
 * of them lets go.
 */
#include "http/multipart.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/paths.h"
#include "common/strings.h"

namespace brl::http {

namespace {

constexpr size_t kChunk = 64 << 10;

Error Malformed(std::string_view what) { return Error("multipart: NextPart: " + std::string(what), ErrKind::Invalid); }
Error TooLarge() { return Error(std::string(kErrMessageTooLarge), ErrKind::Invalid); }

// True when n more bytes in dir still leave floor bytes free for others.
bool Room(const std::string& dir, uint64_t n, uint64_t floor) {
  if (floor == 0) return true;
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return true;  // the write itself will tell
  uint64_t avail = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  // floor is compared first, as the unsigned subtraction would wrap. With 150 bytes free and a
  // floor of 100, 50 more fit and 60 do not.
  return avail >= floor && avail - floor >= n;
}

bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }

// Unlike IsToken in headers.cpp, this lets "{" and "}" through.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// Parses `type; a=b; c="d"` into the lower-cased type and parameters (names
// lower-cased). Fails on malformed text; duplicate parameters fail too.
struct MediaType {
  std::string type;
  std::map<std::string, std::string, std::less<>> params;
};

// Works through the text from the left, cutting off what it has read. The type needs no slash, as
// the "form-data" of a Content-Disposition is parsed here too.
std::optional<MediaType> ParseMediaType(std::string_view v) {
  MediaType mt;
  size_t semi = v.find(';');
  mt.type = str::ToLower(str::Trim(v.substr(0, semi)));
  if (mt.type.empty()) return std::nullopt;
  for (unsigned char c : mt.type)
    if (!IsTokenChar(c) && c != '/') return std::nullopt;
  if (semi == std::string_view::npos) return mt;
  std::string_view rest = v.substr(semi + 1);
  while (true) {
    while (!rest.empty() && (IsSpaceTab(rest.front()) || rest.front() == ';')) rest.remove_prefix(1);
    // A trailing ";" ends here and is accepted.
    if (rest.empty()) break;
    size_t i = 0;
    while (i < rest.size() && IsTokenChar(static_cast<unsigned char>(rest[i]))) i++;
    if (i == 0) return std::nullopt;
    std::string name = str::ToLower(rest.substr(0, i));
    rest.remove_prefix(i);
    while (!rest.empty() && IsSpaceTab(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    while (!rest.empty() && IsSpaceTab(rest.front())) rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      bool closed = false;
      while (!rest.empty()) {
        char c = rest.front();
        rest.remove_prefix(1);
        if (c == '"') {
          closed = true;
          break;
        }
        // Only a special character can be escaped; other backslashes stay
        // (browsers on some systems send "C:\\path\\name.jpg").
        if (c == '\\' && !rest.empty() &&
            std::string_view("()<>@,;:\\\"/[]?=").find(rest.front()) != std::string_view::npos) {
          // A backslash before a quote thus gives the quote alone and does not close the value,
          // while the "\d" of "C:\dir" keeps its backslash.
          c = rest.front();
          rest.remove_prefix(1);
        }
        value += c;
      }
      if (!closed) return std::nullopt;
    } else {
      size_t j = 0;
      while (j < rest.size() && IsTokenChar(static_cast<unsigned char>(rest[j]))) j++;
      if (j == 0) return std::nullopt;
      value = std::string(rest.substr(0, j));
      rest.remove_prefix(j);
    }
    while (!rest.empty() && IsSpaceTab(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    if (!mt.params.emplace(std::move(name), std::move(value)).second) return std::nullopt;
  }
  return mt;
}

std::string_view TrimPad(std::string_view s) {
  while (!s.empty() && IsSpaceTab(s.back())) s.remove_suffix(1);
  return s;
}

// The "name" and "filename" of a part's "Content-Disposition", the file name
// cut to its last component; nothing from another disposition.
void ReadDisposition(const std::string& cd, std::string& formName, std::string& fileName, bool& hasFileName) {
  auto mt = ParseMediaType(cd);
  if (!mt || mt->type != "form-data") return;
  if (auto it = mt->params.find("name"); it != mt->params.end()) formName = it->second;
  if (auto it = mt->params.find("filename"); it != mt->params.end()) {
    hasFileName = true;
    std::string fn = it->second;
    if (!fn.empty()) {
      fn = paths::Base(paths::ToSlash(fn));
      // Nothing usable is left of such a name, but hasFileName stays true: the part still counts
      // as a file, not as a value.
      if (fn == "." || fn == "/" || fn == "..") fn.clear();
    }
    fileName = fn;
  }
}

}  // namespace

Result<std::string> MultipartBoundary(std::string_view content_type) {
  auto mt = ParseMediaType(content_type);
  if (!mt || (mt->type != "multipart/form-data" && mt->type != "multipart/mixed"))
    return Fail("request Content-Type isn't multipart/form-data", ErrKind::Invalid);
  auto it = mt->params.find("boundary");
  if (it == mt->params.end() || it->second.empty())
    return Fail("no multipart boundary param in Content-Type", ErrKind::Invalid);
  if (it->second.size() > 70) return Fail("multipart: boundary is too long", ErrKind::Invalid);
  // A quoted parameter can hold line breaks, but the opening boundary is compared with one line at
  // a time and could never match such a value.
  for (char c : it->second)
    if (c == '\r' || c == '\n') return Fail("multipart: invalid boundary", ErrKind::Invalid);
  return it->second;
}

// ---- reader ----

MultipartReader::MultipartReader(BodyReader& body, std::string boundary)
    : body_(body), dash_boundary_("--" + boundary), delim_("\r\n--" + boundary) {}

MultipartReader::~MultipartReader() = default;

// Reads up to one more chunk behind what is buffered. Callers loop on it, so they must look at
// eof_ themselves: once that is set, this returns Ok and adds nothing. pos_ may move to 0 and the
// buffer may be reallocated, so a view or index into buf_ taken before the call is stale after it.
Status MultipartReader::Fill() {
  if (eof_) return Ok();
  // Dropping the used bytes moves all the rest, so it waits until they make up half of the buffer
  // or the buffer has passed 256 KiB.
  if (pos_ > 0 && (pos_ >= buf_.size() / 2 || buf_.size() > 4 * kChunk)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  size_t old = buf_.size();
  buf_.resize(old + kChunk);
  auto n = body_.Read(buf_.data() + old, kChunk);
  if (!n) {
    buf_.resize(old);
    return Fail(n.error());
  }
  buf_.resize(old + *n);
  if (*n == 0) eof_ = true;
  return Ok();
}

Result<size_t> MultipartPart::Read(char* buf, size_t n) { return r_->ReadPart(buf, n); }

// Gives out the current part's bytes up to the delimiter, and 0 at its end. pos_ is the next byte
// to give out; from is where the search goes on after a false match. It returns as soon as it has
// something, so a short read does not mean the end. The delimiter is consumed only by the call
// that finds it at pos_ and returns 0.
Result<size_t> MultipartReader::ReadPart(char* out, size_t n) {
  if (part_done_ || n == 0) return 0;
  size_t from = pos_;
  for (;;) {
    std::string_view data(buf_.data() + pos_, buf_.size() - pos_);
    size_t k = data.find(delim_, from - pos_);
    if (k != std::string_view::npos) {
      size_t after = k + delim_.size();
      if (after >= data.size()) {
        if (eof_) return Fail(Malformed("unexpected EOF"));
        // Need the byte after the delimiter to tell it from data.
        if (k > 0) {
          size_t m = std::min(n, k);
          std::memcpy(out, data.data(), m);
          pos_ += m;
          return m;
        }
        // Fill may drop the bytes before pos_, so the search place is kept relative to it.
        size_t rel = from - pos_;
        BRL_TRY(Fill());
        from = pos_ + rel;
        continue;
      }
      char c = data[after];
      // A real boundary is followed by "--", padding or a line break. With boundary "abc", a line
      // starting "--abcd" is data.
      if (c == '-' || IsSpaceTab(c) || c == '\r' || c == '\n') {
        if (k == 0) {
          pos_ += delim_.size();
          part_done_ = true;
          return 0;
        }
        size_t m = std::min(n, k);
        std::memcpy(out, data.data(), m);
        pos_ += m;
        return m;
      }
      // Looked like a delimiter but is data; search on past it.
      from = pos_ + k + 1;
      continue;
    }
    // The last bytes may be the start of a delimiter still to come. With boundary "abc" the
    // delimiter has 7 bytes, so 6 are held back and 94 of 100 buffered bytes may go out.
    size_t keep = delim_.size() - 1;
    size_t safe = data.size() > keep ? data.size() - keep : 0;
    if (safe > 0) {
      size_t m = std::min(n, safe);
      std::memcpy(out, data.data(), m);
      pos_ += m;
      return m;
    }
    if (eof_) return Fail(Malformed("unexpected EOF"));
    size_t rel = from - pos_;
    BRL_TRY(Fill());
    from = pos_ + std::min(rel, buf_.size() - pos_);
  }
}

// Reading on, rather than jumping ahead, finds the delimiter by the same rules and leaves pos_
// just past it, where toNextPart expects it.
Status MultipartReader::skipRestOfPart() {
  char tmp[8192];
  for (;;) {
    BRL_ASSIGN_OR_RETURN(auto n, ReadPart(tmp, sizeof tmp));
    if (n == 0) return Ok();
  }
}

// Takes one line off the buffer, without its line break; a bare "\n" ends a line too. Text with no
// line break after it is an error at the end of the body.
Result<std::string> MultipartReader::readLine() {
  for (;;) {
    std::string_view data(buf_.data() + pos_, buf_.size() - pos_);
    size_t nl = data.find('\n');
    if (nl != std::string_view::npos) {
      std::string l(data.substr(0, nl));
      pos_ += nl + 1;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      return l;
    }
    // Checked while no line break is in sight, so buffering stops soon after the limit instead of
    // growing with the body.
    if (data.size() > max_header_bytes_) return Fail(Malformed("header line too long"));
    if (eof_) return Fail(Malformed(data.empty() ? "EOF" : "unexpected EOF"));
    BRL_TRY(Fill());
  }
}

// Moves to the first header line of the next part, or gives false at the closing boundary. The
// first call skips the lines before the opening boundary; later ones start where ReadPart left
// pos_, just past a delimiter.
Result<bool> MultipartReader::toNextPart() {
  if (!started_) {
    started_ = true;
    size_t skipped = 0;
    for (;;) {
      BRL_ASSIGN_OR_RETURN(auto l, readLine());
      std::string_view t = TrimPad(l);
      if (t == dash_boundary_) return true;
      // A form without parts may consist of the closing boundary alone.
      if (t.size() == dash_boundary_.size() + 2 && t.starts_with(dash_boundary_) && t.ends_with("--")) return false;
      // The 2 stands for the line break that readLine took off. The sum is capped at 1 MiB because
      // many short lines would each pass readLine's own limit.
      skipped += l.size() + 2;
      if (skipped > (1 << 20)) return Fail(Malformed("no boundary found"));
    }
  }
  // Just past a delimiter: "--" ends the form, else padding and a line break.
  for (;;) {
    if (buf_.size() - pos_ >= 2 || eof_) break;
    BRL_TRY(Fill());
  }
  std::string_view data(buf_.data() + pos_, buf_.size() - pos_);
  if (data.starts_with("--")) return false;
  BRL_ASSIGN_OR_RETURN(auto l, readLine());
  if (!TrimPad(l).empty()) return Fail(Malformed("expecting a new Part; got line \"" + l.substr(0, 100) + "\""));
  return true;
}

// Header fields up to the empty line.
Result<std::unique_ptr<MultipartPart>> MultipartReader::readPartHeader() {
  auto part = std::make_unique<MultipartPart>();
  part->r_ = this;
  size_t bytes = 0, fields = 0;
  for (;;) {
    BRL_ASSIGN_OR_RETURN(auto l, readLine());
    // The empty line counts too: a header of one 38-byte line costs 40 + 2 = 42 bytes.
    bytes += l.size() + 2;
    if (bytes > max_header_bytes_) return Fail(Malformed("header too large"));
    if (l.empty()) break;
    if (IsSpaceTab(l.front())) {
      // A folded line continues the last field, so there must be one. It counts in bytes but not
      // in fields.
      if (part->header_.empty()) return Fail(Malformed("malformed MIME header initial line: " + l.substr(0, 100)));
      *part->header_.LastValue() += " " + str::Trim(l);
      continue;
    }
    size_t colon = l.find(':');
    if (colon == std::string::npos || colon == 0)
      return Fail(Malformed("malformed MIME header line: " + l.substr(0, 100)));
    std::string name = l.substr(0, colon);
    for (unsigned char c : name)
      if (!IsTokenChar(c)) return Fail(Malformed("malformed MIME header line: " + l.substr(0, 100)));
    if (++fields > max_header_fields_) return Fail(TooLarge());
    part->header_.Add(name, str::Trim(std::string_view(l).substr(colon + 1)));
  }
  std::string cd = part->header_.Get("Content-Disposition");
  if (!cd.empty()) ReadDisposition(cd, part->form_name_, part->file_name_, part->has_file_name_);
  return part;
}

// Finishes the current part and opens the next one; nullptr after the last, and on later calls
// too. The reader owns the part and replaces it at the next success, so the pointer and any
// reference into the part end there.
Result<MultipartPart*> MultipartReader::NextPart() {
  if (finished_) return nullptr;
  // Skip what is left of the current part.
  if (started_ && !part_done_) BRL_TRY(skipRestOfPart());
  BRL_ASSIGN_OR_RETURN(const bool more, toNextPart());
  if (!more) {
    finished_ = true;
    return nullptr;
  }
  BRL_ASSIGN_OR_RETURN(auto part, readPartHeader());
  part_done_ = false;
  part_ = std::move(part);
  return part_.get();
}

// ---- form ----

struct FileHeader::Storage {
  std::string content;  // in memory
  std::string path;     // spilled
  bool spilled = false;
  bool removed = false;
  // Runs when the last FileHeader copy or open reader lets go, so the temporary file stays as long
  // as one of them may need it.
  ~Storage() { Remove(); }
  // The flag makes a second call do nothing, such as the destructor's after RemoveAll; by then the
  // path could name another file.
  void Remove() {
    if (spilled && !removed) {
      ::unlink(path.c_str());
      removed = true;
    }
  }
};

namespace {

class MemReader : public BodyReader {
 public:
  explicit MemReader(std::shared_ptr<FileHeader::Storage> s) : s_(std::move(s)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, s_->content.size() - pos_);
    std::memcpy(buf, s_->content.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::shared_ptr<FileHeader::Storage> s_;
  size_t pos_ = 0;
};

class FdReader : public BodyReader {
 public:
  FdReader(int fd, std::shared_ptr<FileHeader::Storage> s) : fd_(fd), s_(std::move(s)) {}
  ~FdReader() override { ::close(fd_); }
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno == EINTR) continue;
      return Fail(std::string("read ") + s_->path + ": " + std::strerror(errno), ErrKind::IO);
    }
  }

 private:
  int fd_;
  std::shared_ptr<FileHeader::Storage> s_;
};

Status WriteAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Fail("write " + path + ": " + std::strerror(errno), ErrKind::IO);
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return Ok();
}

// What the form may keep in memory: the files' share and the values' on top.
int64_t MemoryBudget(const MultipartLimits& limits) {
  // A negative limit leaves no memory at all, not even the values' share; a huge one stops at
  // INT64_MAX, where the sum would overflow.
  if (limits.max_memory < 0) return 0;
  if (limits.max_memory > INT64_MAX - limits.max_value_bytes) return INT64_MAX;
  return limits.max_memory + limits.max_value_bytes;
}

int64_t HeaderBytes(const Headers& h) {
  int64_t n = 0;
  for (const auto& [k, v] : h.All()) n += static_cast<int64_t>(k.size() + v.size());
  return n;
}

// A value part's text, charged to what the form may keep in memory.
Result<std::string> ReadValue(MultipartPart& p, std::vector<char>& buf, int64_t& memory) {
  std::string v;
  for (;;) {
    BRL_ASSIGN_OR_RETURN(const size_t n, p.Read(buf.data(), buf.size()));
    if (n == 0) return v;
    // Charged through the reference before the text is kept, so all values of a form draw on one
    // budget.
    memory -= static_cast<int64_t>(n);
    if (memory < 0) return Fail(TooLarge());
    v.append(buf.data(), n);
  }
}

// A file's spill begun: a temporary file in dir holding what memory kept
// (werr, when that write failed); its descriptor.
Result<int> StartSpill(FileHeader::Storage& st, const std::string& dir, uint64_t need, uint64_t minFree, Status& werr) {
  (void)paths::MkdirAll(dir, 0700);  // the program's own upload folder is made when first needed
  // Asks for the whole spill, what memory held plus the chunk in hand, before any file is made.
  if (!Room(dir, need, minFree)) return Fail(Error(std::string(kErrNoSpace), ErrKind::Invalid));
  std::string tmpl = paths::Join(dir, "brl-upload-XXXXXX");
  // mkstemp writes the chosen name over the X's, so it needs a writable copy ending in NUL.
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  int fd = ::mkstemp(path.data());
  if (fd < 0)
    return Fail(Error("multipart: failed to create temporary file: " + std::string(std::strerror(errno)), ErrKind::IO));
  st.path = path.data();
  // Set before the first write, so that Storage removes the file even when that write fails.
  st.spilled = true;
  werr = WriteAll(fd, st.content.data(), st.content.size(), st.path);
  // Swapping gives the memory back, where clear could keep the capacity.
  std::string().swap(st.content);
  return fd;
}

// A file part's data into fh: in memory up to fileMemory, all of it in a
// temporary file in dir once past; that file is closed on every return.
Status ReadFileData(MultipartPart& p, std::vector<char>& buf, FileHeader& fh, int64_t fileMemory,
                    const std::string& dir, uint64_t minFree) {
  auto& st = *fh.storage;
  int fd = -1;
  Status werr = Ok();
  auto failClosed = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    return Fail(std::move(e));
  };
  for (;;) {
    auto n = p.Read(buf.data(), buf.size());
    if (!n) return failClosed(n.error());
    if (*n == 0) break;
    fh.size += static_cast<int64_t>(*n);
    // With a limit of 100,000 and reads of 60,000 bytes, the first read stays in memory; the
    // second would make 120,000, so StartSpill writes the first to the file and the code below
    // adds the second. A limit of 0 spills any file that is not empty.
    if (fd < 0 && static_cast<int64_t>(st.content.size() + *n) > fileMemory) {
      BRL_ASSIGN_OR_RETURN(fd, StartSpill(st, dir, st.content.size() + *n, minFree, werr));
    }
    // When the spill's first write has already failed, that error is returned below instead of one
    // about room.
    if (fd >= 0 && werr && !Room(dir, *n, minFree))
      return failClosed(Error(std::string(kErrNoSpace), ErrKind::Invalid));
    if (fd >= 0) {
      if (werr) werr = WriteAll(fd, buf.data(), *n, st.path);
      if (!werr) return failClosed(werr.error());
    } else {
      st.content.append(buf.data(), *n);
    }
  }
  // Some write errors are only reported by close, so its result counts as the file's.
  if (fd >= 0 && ::close(fd) != 0) return Fail(Error("close " + st.path + ": " + std::strerror(errno), ErrKind::IO));
  return Ok();
}

}  // namespace

// Each call gives a reader of its own, starting at the first byte. The reader shares the storage,
// so it outlives the FileHeader. After RemoveAll a spilled file can no longer be opened, while one
// in memory still can.
Result<std::unique_ptr<BodyReader>> FileHeader::Open() const {
  if (!storage) return Fail("multipart: file has no data", ErrKind::Invalid);
  if (!storage->spilled) return std::unique_ptr<BodyReader>(std::make_unique<MemReader>(storage));
  if (storage->removed) return Fail("open " + storage->path + ": no such file or directory", ErrKind::NotFound);
  int fd = ::open(storage->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + storage->path + ": " + std::strerror(errno), ErrKind::IO);
  return std::unique_ptr<BodyReader>(std::make_unique<FdReader>(fd, storage));
}

std::string FileHeader::TempPath() const { return storage && storage->spilled ? storage->path : std::string(); }
bool FileHeader::InMemory() const { return !storage || !storage->spilled; }

// Deletes spilled files only; data in memory stays, and a reader already open can read on.
void MultipartForm::RemoveAll() {
  for (auto& [_, fhs] : file)
    for (auto& fh : fhs)
      if (fh.storage) fh.storage->Remove();
}

// Two budgets run down side by side: max_file_mem for file data kept in memory, and max_mem for
// that data plus names, values, file headers and flat charges. A file that does not fit the first
// goes to disk; a charge that does not fit the second fails the whole form, and its temporary
// files are removed.
Result<std::shared_ptr<MultipartForm>> ReadMultipartForm(BodyReader& body, std::string_view boundary,
                                                         const MultipartLimits& limits) {
  auto form = std::make_shared<MultipartForm>();
  auto fail = [&](Error e) -> Result<std::shared_ptr<MultipartForm>> {
    form->RemoveAll();
    return Fail(std::move(e));
  };
  MultipartReader mr(body, std::string(boundary));
  int64_t max_file_mem = std::max<int64_t>(limits.max_memory, 0);
  int64_t max_mem = MemoryBudget(limits);
  size_t parts_left = limits.max_parts;
  size_t headers_left = limits.max_headers;
  std::string dir = limits.temp_dir.empty() ? std::string("/tmp") : limits.temp_dir;
  std::vector<char> buf(64 << 10);
  constexpr int64_t kMapEntry = 200, kFileHeader = 100;

  for (;;) {
    auto np = mr.NextPart();
    if (!np) return fail(np.error());
    MultipartPart* p = *np;
    if (!p) break;
    if (parts_left == 0) return fail(TooLarge());
    parts_left--;
    if (p->header().size() > headers_left) return fail(TooLarge());
    headers_left -= p->header().size();
    const std::string& name = p->FormName();
    // Such a part has still used up its share of the part and header limits; the next NextPart
    // skips its data.
    if (name.empty()) continue;
    // A field named "photo" costs 5 + 200 = 205 before its data, so many tiny parts use up the
    // budget too.
    max_mem -= static_cast<int64_t>(name.size()) + kMapEntry;
    if (max_mem < 0) return fail(TooLarge());
    if (!p->HasFileName()) {
      auto v = ReadValue(*p, buf, max_mem);
      if (!v) return fail(v.error());
      form->value[name].push_back(std::move(*v));
      continue;
    }
    max_mem -= HeaderBytes(p->header()) + kMapEntry + kFileHeader;
    if (max_mem < 0) return fail(TooLarge());
    FileHeader fh;
    fh.filename = p->FileName();
    fh.header = p->header();
    fh.storage = std::make_shared<FileHeader::Storage>();
    if (auto read = ReadFileData(*p, buf, fh, max_file_mem, dir, limits.min_free); !read) {
      // fh is not in the form yet, so RemoveAll would miss it; letting go of its storage deletes
      // the temporary file.
      fh.storage.reset();
      return fail(read.error());
    }
    if (!fh.storage->spilled) {
      // A spilled file's data costs neither budget. With 100 bytes left for files, a 60-byte file
      // kept in memory leaves 40 for the next, while a spilled one leaves all 100.
      max_file_mem -= static_cast<int64_t>(fh.storage->content.size());
      max_mem -= static_cast<int64_t>(fh.storage->content.size());
    }
    form->file[name].push_back(std::move(fh));
  }
  return form;
}

}  // namespace brl::http
