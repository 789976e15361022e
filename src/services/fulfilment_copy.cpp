#include "services/fulfilment_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/files.h"
#include "common/paths.h"
#include "common/temp_places.h"

namespace brl::services {

namespace fs = std::filesystem;

namespace {

Result<std::array<unsigned char, 32>> hashFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error(fmt::format("open {}: {}", path, std::strerror(errno)), ErrKind::IO));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Fail("sha256 init failed", ErrKind::IO);
  }
  std::array<char, 64 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Fail(Error(fmt::format("read {}: {}", path, std::strerror(e)), ErrKind::IO));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::array<unsigned char, 32> out{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return out;
}

}  // namespace

std::string ParentName(const std::string& p) { return paths::Base(paths::Dir(p)); }

Result<bool> filesIdentical(const std::vector<std::string>& paths) {
  if (paths.size() < 2) return true;
  std::vector<uintmax_t> sizes;
  for (const auto& p : paths) {
    std::error_code ec;
    auto sz = fs::file_size(p, ec);
    if (ec) return Fail(Error(fmt::format("stat {}: {}", p, ec.message()), ErrKind::IO));
    if (!sizes.empty() && sz != sizes.back()) return false;
    sizes.push_back(sz);
  }
  std::optional<std::array<unsigned char, 32>> first;
  for (const auto& p : paths) {
    BRL_ASSIGN_OR_RETURN(auto h, hashFile(p));
    if (!first) first = h;
    else if (h != *first) return false;
  }
  return true;
}

Status copyFile(const std::string& src, const std::string& dst) {
  static std::atomic<uint64_t> seq{0};
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(Error(fmt::format("open {}: {}", src, std::strerror(errno)), ErrKind::IO));
  std::string tmp = paths::Join(paths::Dir(dst), files::CopyTempName(paths::Base(dst), ::getpid(), seq++));
  files::NoteTempPlace(paths::Dir(dst));  // before the file exists: start-up looks for leftovers there only
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Fail(Error(fmt::format("open {}: {}", tmp, std::strerror(e)), ErrKind::IO));
  }
  std::array<char, 64 * 1024> buf;
  Status st = Ok();
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = Fail(Error(fmt::format("read {}: {}", src, std::strerror(errno)), ErrKind::IO));
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        st = Fail(Error(fmt::format("write {}: {}", tmp, std::strerror(errno)), ErrKind::IO));
        break;
      }
      off += w;
    }
    if (!st) break;
  }
  ::close(in);
  if (::close(out) != 0 && st) st = Fail(Error(fmt::format("close {}: {}", tmp, std::strerror(errno)), ErrKind::IO));
  if (st && ::rename(tmp.c_str(), dst.c_str()) != 0)
    st = Fail(Error(fmt::format("rename {}: {}", dst, std::strerror(errno)), ErrKind::IO));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

std::optional<std::string> NameClaims::Claim(const std::string& name, const std::string& src) {
  auto sameAs = [&](const std::string& held) {
    if (held == src) return true;
    auto same = filesIdentical({held, src});
    return same && *same;
  };
  auto f = taken_.find(name);
  if (f == taken_.end()) {
    taken_[name] = src;
    return name;
  }
  if (sameAs(f->second)) return std::nullopt;
  std::string base = ParentName(src) + "_" + name;
  std::string ext = paths::Ext(base);
  std::string stem = base.substr(0, base.size() - ext.size());
  for (int n = 1;; ++n) {
    std::string cand = n == 1 ? base : fmt::format("{}_{}{}", stem, n, ext);
    auto g = taken_.find(cand);
    if (g == taken_.end()) {
      taken_[cand] = src;
      return cand;
    }
    if (sameAs(g->second)) return std::nullopt;
  }
}

}  // namespace brl::services
