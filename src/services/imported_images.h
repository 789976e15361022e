#pragma once
// The imported-images folder of an event being closed is moved aside in one
// rename before the close commits, and its aside folder is removed after the
// commit on a thread of its own; a start after a crash or a stop finishes
// what a close began: the folder goes back when its event is still active,
// and is removed when it is not. The aside folder is a sibling of the
// imported-images folder, so nothing that reads the gallery ever sees it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace brl::services {

// The aside folder of an event's close: beside images, named after it with a
// marker no photographer's folder has, and the event's id.
std::string AsideFolder(const std::string& images, int64_t eventID);
// The event a folder name beside images was set aside for; none for any
// other name.
std::optional<int64_t> AsideEventOf(const std::string& images, std::string_view name);

// Renames images to its aside folder (one rename on the same file system) and
// makes images again, empty; both kept on disk before it returns. Gives the
// aside folder. A gallery that is a link stays one: the folder it leads to is
// set aside beside that folder, and the aside name beside images is a link
// to it. On failure images is as it was.
Result<std::string> MoveImagesAside(const std::string& images, int64_t eventID);
// Puts an aside folder (or link) back as images (a close that did not
// commit). What was written into the fresh images folder meanwhile joins it
// entry by entry, a name both hold kept twice ("a (2).jpg"); nothing is
// removed that was not moved. Fails, saying which, when any entry could not
// be moved: both folders then stay for the next try.
Status MoveImagesBack(const std::string& images, const std::string& aside);

// Removes aside folders, one after the other, on a thread of its own.
// Every method may be called from any thread; none blocks except Stop and Wait.
class AsideRemover {
 public:
  // Called after the first entry of a folder is removed (a test's crash in the middle).
  using Hook = std::function<void()>;
  AsideRemover() = default;
  ~AsideRemover();
  AsideRemover(const AsideRemover&) = delete;
  AsideRemover& operator=(const AsideRemover&) = delete;

  // Sets what runs after each folder's first entry goes.
  void SetHook(Hook h);
  // Queues aside for removal and returns at once, starting the thread on first
  // use; ignored after Stop. A failed removal is logged and left for the next start.
  void Remove(std::string aside);
  // Ends the removals after the entry being removed and joins the thread:
  // what is left is removed at the next start. Removals asked for later are
  // left for the next start too.
  void Stop();
  // Waits until every folder asked for is removed (tests).
  void Wait();

 private:
  void loop();

  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool stop_ = false;
  Hook hook_;
  std::thread thread_;
};

// The process's remover: the instance the App installed, else a default one.
AsideRemover& AsideRemovals();
// Makes r the process's remover from here on (the App, at start).
void InstallAsideRemover(std::shared_ptr<AsideRemover> r);

// At start, before anything reads or writes the imported-images folder: an
// aside folder (or link) of an event still active goes back (the close did
// not commit), one of any other event is handed to the remover, and one of
// an event whose row cannot be read (isActive fails) stays where it is.
void RecoverAsideFolders(const std::string& images, const std::function<Result<bool>(int64_t)>& isActive,
                         AsideRemover& remover);

}  // namespace brl::services
