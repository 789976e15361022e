/*
 * Compares files by size and SHA-256, copies them whole, and gives each source its name within a
 * target folder. A claim tries the plain name first, then names built from the source's parent
 * folder, and compares contents to tell a repeat from a different photo of the same name. The
 * claims remember sources, not copies, so a name is claimed before its copy and must be released
 * when that copy fails.
 */
#include "services/fulfilment_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/files.h"
#include "common/paths.h"
#include "common/whole_file.h"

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
      // The close below may change errno, so the read's own error is kept first.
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
    // Comparing with the last size is enough: all sizes kept so far are equal.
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

Status copyFile(const std::string& src, const std::string& dst, files::FolderSyncs* folders) {
  return files::CopyWhole(src, dst, {.folders = folders});
}

std::optional<std::string> NameClaims::Claim(const std::string& name, const std::string& src) {
  auto sameAs = [&](const std::string& held) {
    if (held == src) return true;
    // A comparison that fails counts as different: the photo gets a further name instead of being
    // dropped as a repeat.
    auto same = filesIdentical({held, src});
    return same && *same;
  };
  auto f = taken_.find(name);
  if (f == taken_.end()) {
    taken_[name] = src;
    return name;
  }
  if (sameAs(f->second)) return std::nullopt;
  // With IMG_1.jpg held by a different file, /p/Smith/IMG_1.jpg tries Smith_IMG_1.jpg, then
  // Smith_IMG_1_2.jpg. Each taken candidate is compared too, so a repeat ends the search without a
  // copy.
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
