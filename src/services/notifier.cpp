/*
 * Turns the kernel's inotify records into items that a single reader draws one at a time. Add maps
 * each watch number to its folder, Next sleeps in poll on the inotify descriptor and an eventfd,
 * and readEvents uses the map to build full paths and fills the queue that Next empties. Close
 * sets a flag and writes to the eventfd, which wakes a sleeping reader. The map is shared between
 * threads under the mutex, while the queue belongs to the reader and needs none.
 */
#include "services/notifier.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "common/paths.h"

namespace brl::services {

namespace {

std::string Errno(std::string_view step, int err) { return fmt::format("{}: {}", step, std::strerror(err)); }

class InotifyNotifier : public Notifier {
 public:
  InotifyNotifier(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~InotifyNotifier() override {
    ::close(fd_);
    ::close(wake_);
  }

  Status Add(const std::string& dir) override {
    if (closed_.load()) return Fail("notifier is closed", ErrKind::Closed);
    // IN_ONLYDIR makes the call fail when the path is not a folder.
    constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return Fail(Errno("watch " + dir, errno), ErrKind::IO);
    std::lock_guard lk(mu_);
    // A folder moved and added again keeps its watch: the watch now names the new path.
    dirs_[wd] = paths::Clean(dir);
    return Ok();
  }

  NotifyItem Next() override {
    for (;;) {
      if (closed_.load()) return {};
      // One read can queue many items, so poll runs again only once they are used up.
      if (!pending_.empty()) {
        NotifyItem it = std::move(pending_.front());
        pending_.pop_front();
        return it;
      }
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        NotifyItem it;
        it.kind = NotifyItem::Failure;
        it.err = Error(Errno("poll", errno), ErrKind::IO);
        return it;
      }
      // The eventfd is never read back, so it stays readable, and testing it first lets closing
      // win over waiting events.
      if (p[1].revents) return {};  // closed
      if (p[0].revents) readEvents();
    }
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  void readEvents() {
    alignas(inotify_event) char buf[64 * 1024];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // EAGAIN and EINTR queue nothing, and Next simply polls again.
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        NotifyItem it;
        it.kind = NotifyItem::Failure;
        it.err = Error(Errno("read inotify", errno), ErrKind::IO);
        pending_.push_back(std::move(it));
      }
      return;
    }
    std::lock_guard lk(mu_);
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Records vary in length, and len includes the zero padding after the name: a 16-byte header
      // with len 16 moves p on by 32.
      p += sizeof(inotify_event) + ev->len;
      // An overflow record carries watch number -1, so the map lookup below would drop it.
      if (ev->mask & IN_Q_OVERFLOW) {
        NotifyItem it;
        it.kind = NotifyItem::Failure;
        it.err = Error("inotify event queue overflowed", ErrKind::IO);
        it.overflow = true;
        pending_.push_back(std::move(it));
        continue;
      }
      auto d = dirs_.find(ev->wd);
      if (d == dirs_.end()) continue;
      // The kernel sends this last record once a watch is gone, for example after its folder was
      // deleted.
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(d);
        continue;
      }
      NotifyItem it;
      it.kind = NotifyItem::Event;
      it.event.Path = ev->len > 0 ? paths::Join(d->second, std::string_view(ev->name)) : d->second;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) it.event.Op |= kOpCreate;
      if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) it.event.Op |= kOpWrite;
      if (ev->mask & (IN_DELETE | IN_DELETE_SELF)) it.event.Op |= kOpRemove;
      if (ev->mask & (IN_MOVED_FROM | IN_MOVE_SELF)) it.event.Op |= kOpRename;
      it.event.Closed = (ev->mask & IN_CLOSE_WRITE) != 0;
      it.event.Made = (ev->mask & IN_CREATE) && !(ev->mask & IN_ISDIR);
      // Records that set none of the four operations, such as an unmount, are not queued.
      if (it.event.Op) pending_.push_back(std::move(it));
    }
  }

  const int fd_, wake_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;  // guards dirs_ (Add runs on any thread)
  std::unordered_map<int, std::string> dirs_;
  std::deque<NotifyItem> pending_;  // the reader's own
};

}  // namespace

Result<NotifierPtr> NewInotifyNotifier() {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return Fail(Errno("inotify_init1", errno), ErrKind::IO);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first because close may change errno.
    int err = errno;
    ::close(fd);
    return Fail(Errno("eventfd", err), ErrKind::IO);
  }
  return std::make_shared<InotifyNotifier>(fd, wake);
}

}  // namespace brl::services
