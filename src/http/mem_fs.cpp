#include <algorithm>
#include <cstring>

#include "common/paths.h"
#include "http/file_system.h"

namespace brl::http {

namespace {

class MemOpenFile : public OpenFile {
 public:
  explicit MemOpenFile(std::shared_ptr<const MemFile> f) : f_(std::move(f)) {}
  Result<size_t> ReadAt(char* buf, size_t n, uint64_t off) override {
    if (off >= f_->data.size()) return 0;
    size_t k = std::min<size_t>(n, f_->data.size() - off);
    std::memcpy(buf, f_->data.data() + off, k);
    return k;
  }
  const std::string* Data() const override { return &f_->data; }

 private:
  std::shared_ptr<const MemFile> f_;
};

std::string MemKey(std::string_view name) {
  std::string n = paths::Clean(name);
  while (!n.empty() && n.front() == '/') n.erase(0, 1);
  if (n.empty()) n = ".";
  return n;
}

brl::Error NotExist(std::string_view name) {
  return brl::Error("open " + std::string(name) + ": file does not exist", ErrKind::NotFound);
}

}  // namespace

MemFS::MemFS(std::map<std::string, MemFile> files) {
  for (auto& [k, v] : files) Add(k, std::move(v.data), v.mtime);
}

void MemFS::Add(std::string name, std::string data, std::optional<FileTime> mtime) {
  files_[MemKey(name)] = std::make_shared<const MemFile>(MemFile{std::move(data), mtime});
}

Result<std::shared_ptr<MemFS>> MemFS::Sub(std::string_view dir) const {
  std::string d = MemKey(dir);
  auto out = std::make_shared<MemFS>();
  if (d == ".") {
    out->files_ = files_;
    return out;
  }
  std::string prefix = d + "/";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it)
    out->files_[it->first.substr(prefix.size())] = it->second;
  if (out->files_.empty()) return Fail(NotExist(dir));
  return out;
}

Result<FileInfo> MemFS::Stat(std::string_view name) const {
  std::string n = MemKey(name);
  FileInfo fi;
  fi.name = paths::Base(n);
  if (n == ".") {
    fi.dir = true;
    return fi;
  }
  if (auto it = files_.find(n); it != files_.end()) {
    fi.size = it->second->data.size();
    fi.mtime = it->second->mtime;
    return fi;
  }
  std::string prefix = n + "/";
  auto it = files_.lower_bound(prefix);
  if (it != files_.end() && it->first.starts_with(prefix)) {
    fi.dir = true;
    return fi;
  }
  return Fail(NotExist(name));
}

Result<std::vector<FileInfo>> MemFS::ReadDir(std::string_view name) const {
  std::string n = MemKey(name);
  std::string prefix = n == "." ? "" : n + "/";
  std::map<std::string, FileInfo> seen;
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
    std::string rest = it->first.substr(prefix.size());
    size_t slash = rest.find('/');
    FileInfo fi;
    if (slash == std::string::npos) {
      fi.name = rest;
      fi.size = it->second->data.size();
      fi.mtime = it->second->mtime;
    } else {
      fi.name = rest.substr(0, slash);
      fi.dir = true;
    }
    seen.emplace(fi.name, fi);
  }
  if (seen.empty() && n != ".") return Fail(NotExist(name));
  std::vector<FileInfo> out;
  for (auto& [_, fi] : seen) out.push_back(fi);
  return out;
}

Result<std::unique_ptr<OpenFile>> MemFS::Open(std::string_view name) const {
  std::string n = MemKey(name);
  if (auto it = files_.find(n); it != files_.end())
    return std::unique_ptr<OpenFile>(std::make_unique<MemOpenFile>(it->second));
  auto st = Stat(name);
  if (st && st->dir) return std::unique_ptr<OpenFile>(std::make_unique<MemOpenFile>(std::make_shared<const MemFile>()));
  return Fail(NotExist(name));
}

}  // namespace brl::http
