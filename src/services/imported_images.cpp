#include "services/imported_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/process_slot.h"
#include "common/strings.h"
#include "logging/log.h"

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
  // The fresh folder is empty unless something was written between the move
  // and now; such entries join the aside folder (a name it has already stays out).
  if (::rmdir(images.c_str()) != 0 && errno != ENOENT) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(images, ec)) {
      const std::string to = paths::Join(aside, e.path().filename().string());
      if (!exists(to)) (void)::rename(e.path().c_str(), to.c_str());
    }
    fs::remove_all(images, ec);
    if (ec) return Fail(Error(fmt::format("remove {}: {}", images, ec.message()), ErrKind::IO));
  }
  if (::rename(aside.c_str(), images.c_str()) != 0) return Fail(sysError("rename", aside, errno));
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

void AsideRemover::Stop() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    cv_.notify_all();
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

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
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(aside, ec)) entries.push_back(e.path());
    bool first = true, stopped = false;
    for (const auto& p : entries) {
      std::error_code rm;
      fs::remove_all(p, rm);
      if (rm)
        logging::L().Error("failed to remove closed event's images", {{"path", p.string()}, {"err", rm.message()}});
      if (first && hook) hook();
      first = false;
      std::lock_guard g(mu_);
      if (stop_) {
        stopped = true;
        break;
      }
    }
    if (!stopped) {
      fs::remove_all(aside, ec);
      if (ec) logging::L().Error("failed to remove closed event's images", {{"path", aside}, {"err", ec.message()}});
      else logging::L().Info("removed closed event's images", {{"path", aside}});
    }
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

namespace {
ProcessSlot<AsideRemover>& removerSlot() {
  static auto* slot = new ProcessSlot<AsideRemover>();
  return *slot;
}
}  // namespace

AsideRemover& AsideRemovals() { return removerSlot().Get(); }
void InstallAsideRemover(std::shared_ptr<AsideRemover> r) { removerSlot().Install(std::move(r)); }

void RecoverAsideFolders(const std::string& images, const std::function<bool(int64_t)>& isActive,
                         AsideRemover& remover) {
  std::error_code ec;
  std::vector<std::pair<std::string, int64_t>> found;
  for (const auto& e : fs::directory_iterator(paths::Dir(images), ec)) {
    const std::string name = e.path().filename().string();
    auto id = AsideEventOf(images, name);
    if (id && e.is_directory(ec) && !e.is_symlink(ec)) found.emplace_back(e.path().string(), *id);
  }
  for (const auto& [aside, id] : found) {
    if (isActive(id)) {
      if (auto back = MoveImagesBack(images, aside); !back)
        logging::L().Error("failed to put back the images of an event that was not closed",
                           {{"path", aside}, {"event_id", id}, {"err", back.error()}});
      else
        logging::L().Info("put back the images of an event that was not closed", {{"path", aside}, {"event_id", id}});
    } else {
      logging::L().Info("removing the images of a closed event", {{"path", aside}, {"event_id", id}});
      remover.Remove(aside);
    }
  }
}

}  // namespace brl::services
