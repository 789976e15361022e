#include "services/imported_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/process_slot.h"
#include "common/stop_thread.h"
#include "common/strings.h"
#include "logging/log.h"
#include "services/import_names.h"

namespace brl::services {

namespace fs = std::filesystem;

namespace {

// Never part of a photographer's folder name: it begins with a dot, and it
// sits beside the imported-images folder, not in it.
constexpr std::string_view kMarker = ".closed-event-";

std::string prefixOf(const std::string& images) { return "." + paths::Base(images) + std::string(kMarker); }

Error sysError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)), ErrKind::IO);
}

// A rename or a new folder kept on disk: its folder's entry synced.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool isLink(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isDir(const std::string& p) {  // links followed
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a link leads, every link on the way followed; none when it leads nowhere.
std::optional<std::string> realPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// The folder a gallery or an aside name holds its photos in: the folder
// itself, or where its link leads.
Result<std::string> holder(const std::string& p) {
  if (!isLink(p)) return p;
  auto real = realPath(p);
  if (!real) return Fail(sysError("resolve", p, errno));
  return *real;
}

// Moves from into to, never over an entry of to (one rename on the same file
// system); false when to is taken.
Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  return Fail(sysError("rename", from, errno));
}

// A free name in dir for an entry whose name is taken: "a (2).jpg", "a (3).jpg", ...
std::string freeName(const std::string& dir, const std::string& name) {
  const std::string ext = paths::Ext(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (!exists(paths::Join(dir, candidate))) return candidate;
  }
}

// Moves every entry of from into to, folder by folder: a folder both hold is
// merged, a name both hold for anything else keeps both (the newcomer
// renamed). Entries that could not be moved stay in from and are counted.
int mergeInto(const std::string& from, const std::string& to, std::vector<std::string>& failed) {
  auto names = SortedNames(from);
  if (!names) {
    failed.push_back(from + ": " + names.error().message());
    return 1;
  }
  int left = 0;
  for (const auto& name : *names) {
    const std::string src = paths::Join(from, name);
    std::string dst = paths::Join(to, name);
    struct stat ss {};
    struct stat ds {};
    if (::lstat(src.c_str(), &ss) != 0) continue;  // gone meanwhile
    if (::lstat(dst.c_str(), &ds) == 0 && S_ISDIR(ss.st_mode) && S_ISDIR(ds.st_mode)) {
      const int inner = mergeInto(src, dst, failed);
      if (inner == 0 && ::rmdir(src.c_str()) != 0 && errno != ENOENT) {
        failed.push_back(sysError("rmdir", src, errno).message());
        ++left;
      }
      left += inner;
      continue;
    }
    for (int tries = 0;; ++tries) {
      auto moved = renameNoReplace(src, dst);
      if (moved && *moved) break;
      if (!moved || tries == 100) {
        failed.push_back(moved ? dst + ": every free name was taken" : moved.error().message());
        ++left;
        break;
      }
      dst = paths::Join(to, freeName(to, name));
    }
  }
  return left;
}

}  // namespace

std::string AsideFolder(const std::string& images, int64_t eventID) {
  return paths::Join(paths::Dir(images), prefixOf(images) + std::to_string(eventID));
}

std::optional<int64_t> AsideEventOf(const std::string& images, std::string_view name) {
  const std::string prefix = prefixOf(images);
  if (!name.starts_with(prefix)) return std::nullopt;
  return str::ParseInt(name.substr(prefix.size()));
}

Result<std::string> MoveImagesAside(const std::string& images, int64_t eventID) {
  const std::string aside = AsideFolder(images, eventID);
  // Left by an earlier close of the same event whose folder could not be put
  // back: it is still the event's gallery, so it goes back first.
  if (exists(aside)) BRL_TRY(MoveImagesBack(images, aside));
  if (isLink(images)) {
    // A gallery that leads elsewhere (a larger disk) stays a link: what it
    // leads to is set aside beside itself, and a link to that beside images
    // is what a start looks for.
    auto target = realPath(images);
    if (!target) {
      if (errno != ENOENT) return Fail(sysError("resolve", images, errno));
      BRL_TRY(paths::MkdirAll(aside, 0755));  // leads nowhere yet: nothing to set aside
      return aside;
    }
    const std::string real = AsideFolder(*target, eventID);
    if (exists(real)) return Fail(Error(fmt::format("{} is in the way", real), ErrKind::Conflict));
    if (::rename(target->c_str(), real.c_str()) != 0) return Fail(sysError("rename", *target, errno));
    if (::mkdir(target->c_str(), 0755) != 0) {
      Error err = sysError("mkdir", *target, errno);
      (void)::rename(real.c_str(), target->c_str());
      return Fail(err);
    }
    if (real != aside && ::symlink(real.c_str(), aside.c_str()) != 0) {
      Error err = sysError("symlink", aside, errno);
      (void)::rmdir(target->c_str());
      (void)::rename(real.c_str(), target->c_str());
      return Fail(err);
    }
    syncDir(paths::Dir(*target));
    syncDir(paths::Dir(images));
    return aside;
  }
  if (::rename(images.c_str(), aside.c_str()) != 0) {
    if (errno != ENOENT) return Fail(sysError("rename", images, errno));
    // No gallery yet: nothing to set aside but an empty folder.
    BRL_TRY(paths::MkdirAll(aside, 0755));
  }
  if (auto made = paths::MkdirAll(images, 0755); !made) {
    (void)::rename(aside.c_str(), images.c_str());
    return Fail(made.error());
  }
  syncDir(paths::Dir(images));
  return aside;
}

Status MoveImagesBack(const std::string& images, const std::string& aside) {
  if (!exists(aside)) return Ok();
  if (!isDir(aside)) return Fail(Error(fmt::format("{} is not a folder", aside), ErrKind::Invalid));
  BRL_ASSIGN_OR_RETURN(const std::string from, holder(aside));
  // What was written into the fresh gallery meanwhile joins the aside one,
  // entry by entry; nothing is removed that was not moved.
  std::string fresh = images;
  if (isLink(images)) {
    // A gallery link that led nowhere at the close set aside an empty folder.
    if (!isLink(aside) && SortedNames(aside).value_or(std::vector<std::string>{"?"}).empty()) {
      if (::rmdir(aside.c_str()) != 0) return Fail(sysError("rmdir", aside, errno));
      return Ok();
    }
    auto target = realPath(images);
    fresh = target ? *target : std::string();
  }
  if (!fresh.empty() && fresh != from && isDir(fresh)) {
    std::vector<std::string> failed;
    if (mergeInto(fresh, from, failed) > 0)
      return Fail(Error(
          fmt::format("{} entries of {} could not be moved back: {}", failed.size(), fresh, str::Join(failed, "; ")),
          ErrKind::IO));
    if (::rmdir(fresh.c_str()) != 0 && errno != ENOENT) return Fail(sysError("rmdir", fresh, errno));
  }
  if (isLink(images)) {
    // The link stays; what it led to before the close is there again.
    if (fresh.empty()) return Fail(sysError("resolve", images, ENOENT));
    if (from != fresh && ::rename(from.c_str(), fresh.c_str()) != 0) return Fail(sysError("rename", from, errno));
    if (from != aside && ::unlink(aside.c_str()) != 0 && errno != ENOENT) return Fail(sysError("unlink", aside, errno));
    syncDir(paths::Dir(fresh));
  } else {
    // A folder goes back by name; so does a link set aside whole by an
    // earlier release, which makes the gallery a link again.
    if (::rename(aside.c_str(), images.c_str()) != 0) return Fail(sysError("rename", aside, errno));
  }
  syncDir(paths::Dir(images));
  return Ok();
}

AsideRemover::~AsideRemover() { Stop(); }

void AsideRemover::SetHook(Hook h) {
  std::lock_guard lk(mu_);
  hook_ = std::move(h);
}

void AsideRemover::Remove(std::string aside) {
  std::lock_guard lk(mu_);
  if (stop_) return;
  queue_.push_back(std::move(aside));
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  cv_.notify_all();
}

void AsideRemover::Stop() { StopAndJoin(mu_, stop_, cv_, thread_); }

void AsideRemover::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return stop_ || (queue_.empty() && !busy_); });
}

void AsideRemover::loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::string aside = queue_.front();
    queue_.pop_front();
    busy_ = true;
    Hook hook = hook_;
    lk.unlock();
    // Entry by entry, so that a stop waits for one session's photos at most.
    // An aside link is removed with what it leads to.
    const std::string from = holder(aside).value_or(aside);
    std::vector<std::string> entries;
    if (auto names = SortedNames(from); names && isDir(from))
      for (const auto& n : *names) entries.push_back(paths::Join(from, n));
    bool first = true, stopped = false;
    for (const auto& p : entries) {
      std::error_code rm;
      fs::remove_all(p, rm);
      if (rm) logging::L().Error("failed to remove imported images directory", {{"path", p}, {"err", rm.message()}});
      if (first && hook) hook();
      first = false;
      std::lock_guard g(mu_);
      if (stop_) {
        stopped = true;
        break;
      }
    }
    if (!stopped) {
      std::error_code ec;
      if (from != aside && isDir(from)) fs::remove_all(from, ec);
      if (!ec) fs::remove_all(aside, ec);
      if (ec) {
        logging::L().Error("failed to remove imported images directory", {{"path", aside}, {"err", ec.message()}});
        logging::L().Error("failed to delete imported images on event close", {{"path", aside}, {"err", ec.message()}});
      } else {
        logging::L().Info("removed closed event's images", {{"path", aside}});
      }
    }
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

namespace {
ProcessSlot<AsideRemover>& removerSlot() { return ProcessSlot<AsideRemover>::Forever(); }
}  // namespace

AsideRemover& AsideRemovals() { return removerSlot().Get(); }
void InstallAsideRemover(std::shared_ptr<AsideRemover> r) { removerSlot().Install(std::move(r)); }

void RecoverAsideFolders(const std::string& images, const std::function<Result<bool>(int64_t)>& isActive,
                         AsideRemover& remover) {
  std::vector<std::pair<std::string, int64_t>> found;
  if (auto names = SortedNames(paths::Dir(images))) {
    for (const auto& name : *names) {
      auto id = AsideEventOf(images, name);
      const std::string p = paths::Join(paths::Dir(images), name);
      // A link set aside is an aside folder too, wherever it leads.
      if (id && (isDir(p) || isLink(p))) found.emplace_back(p, *id);
    }
  }
  const std::optional<std::string> gallery = realPath(images);
  for (const auto& [aside, id] : found) {
    auto active = isActive(id);
    if (!active) {
      // Whether the close committed cannot be told: nothing moves.
      logging::L().Error("kept the images of an event whose row could not be read",
                         {{"path", aside}, {"event_id", id}, {"err", active.error()}});
    } else if (*active) {
      if (auto back = MoveImagesBack(images, aside); !back)
        logging::L().Error("failed to put back the images of an event that was not closed",
                           {{"path", aside}, {"event_id", id}, {"err", back.error()}});
      else
        logging::L().Info("put back the images of an event that was not closed", {{"path", aside}, {"event_id", id}});
    } else if (isLink(aside) && gallery && realPath(aside) == gallery) {
      // Leads to today's gallery: only the link goes.
      logging::L().Info("removed a link to the gallery left by a closed event", {{"path", aside}, {"event_id", id}});
      (void)::unlink(aside.c_str());
    } else {
      logging::L().Info("removing the images of a closed event", {{"path", aside}, {"event_id", id}});
      remover.Remove(aside);
    }
  }
}

}  // namespace brl::services
