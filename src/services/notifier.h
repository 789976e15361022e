#pragma once
// File-system change notification: watch folders one by one and read their
// events (create and write, among others) and errors from one stream.
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace brl::services {

// Operations of an event; an event may carry several.
inline constexpr uint32_t kOpCreate = 1;  // created, or moved into a watched folder
inline constexpr uint32_t kOpWrite = 2;   // written to, or closed after writing
inline constexpr uint32_t kOpRemove = 4;
inline constexpr uint32_t kOpRename = 8;  // moved away

struct NotifyEvent {
  std::string Path;  // the folder's path joined with the entry's name; the folder itself for its own events
  uint32_t Op = 0;
  bool Closed = false;  // a write whose writer closed the file
  // A file made in place (not moved in): its writer holds it open, written
  // or not yet, until a closed write (unless it was made as a link).
  bool Made = false;
};

// What Next gives: an event, an error of the watch (overflow: events were
// lost), or the end of the stream once the notifier is closed.
struct NotifyItem {
  enum Kind { Event, Failure, End } kind = End;
  NotifyEvent event;
  Error err;
  bool overflow = false;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Watches one folder (not its subfolders). Adding a folder again is no error.
  virtual Status Add(const std::string& dir) = 0;
  // Blocks until the next item; End once Close has been called (at once, also
  // with events left unread). One reader at a time.
  virtual NotifyItem Next() = 0;
  // Ends the stream and wakes a waiting Next. Any thread, any number of times.
  virtual void Close() = 0;
};
using NotifierPtr = std::shared_ptr<Notifier>;

// inotify (close-on-exec): IN_CREATE and IN_MOVED_TO as create (IN_CREATE of
// a file also as made), IN_MODIFY as write, IN_CLOSE_WRITE as a closed write,
// IN_Q_OVERFLOW as an overflow error. Its descriptors are released when the
// last holder lets go.
Result<NotifierPtr> NewInotifyNotifier();

}  // namespace brl::services
