/*
 * Puts its own sync, rename and remove functions in front of the C library's, notes their calls
 * while a trace is recording, and passes them on to the real ones found through dlsym.
 * Constructing a trace creates the shared event list and turns recording on; destroying it undoes
 * both, with a mutex guarding the list. The lookups search a copy of the list and compare paths in
 * the form Real gives, which is also what the rename and remove wrappers store. An index in the
 * list stands for time: the smaller one was recorded first.
 */
#include "support/sync_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

using brl::testing::SyncEvent;

std::atomic<bool> recording{false};
std::mutex mu;  // guards events
std::vector<SyncEvent>* events = nullptr;

// RTLD_NEXT searches only the objects loaded after this one. A plain lookup could find the wrapper
// itself, which would then call itself without end.
template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string FdPath(int fd) {
  char link[64], buf[PATH_MAX];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string RealAt(int dirfd, const char* p) {
  std::string path = p ? p : "";
  // A relative name counts from dirfd's folder: "b" with a descriptor of /a becomes "/a/b". With
  // AT_FDCWD it stays relative, and realpath resolves it against the working folder.
  if (!path.empty() && path[0] != '/' && dirfd != AT_FDCWD) path = FdPath(dirfd) + "/" + path;
  return brl::testing::SyncTrace::Real(path);
}

void Note(SyncEvent::Kind kind, std::string path, std::string to = {}) {
  std::lock_guard lock(mu);
  // A wrapper may see recording on and get the lock only after the destructor has freed the list;
  // the event is then dropped.
  if (events) events->push_back({kind, std::move(path), std::move(to)});
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  if (recording.load()) Note(SyncEvent::Sync, FdPath(fd));
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  if (recording.load()) Note(SyncEvent::Sync, FdPath(fd));
  return real(fd);
}

int rename(const char* from, const char* to) noexcept {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  std::string f, t;
  if (recording.load()) f = RealAt(AT_FDCWD, from), t = RealAt(AT_FDCWD, to);
  int r = real(from, to);
  // A failed rename changes no name, so it leaves no event.
  if (r == 0 && recording.load()) Note(SyncEvent::Rename, f, t);
  return r;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  std::string f, t;
  if (recording.load()) f = RealAt(fromDir, from), t = RealAt(toDir, to);
  int r = real(fromDir, from, toDir, to);
  if (r == 0 && recording.load()) Note(SyncEvent::Rename, f, t);
  return r;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static auto real = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  std::string f, t;
  if (recording.load()) f = RealAt(fromDir, from), t = RealAt(toDir, to);
  int r = real(fromDir, from, toDir, to, flags);
  if (r == 0 && recording.load()) Note(SyncEvent::Rename, f, t);
  return r;
}

int unlink(const char* p) noexcept {
  static auto real = Next<int (*)(const char*)>("unlink");
  std::string path = recording.load() ? RealAt(AT_FDCWD, p) : std::string();
  int r = real(p);
  if (r == 0 && recording.load()) Note(SyncEvent::Remove, path);
  return r;
}

int remove(const char* p) noexcept {
  static auto real = Next<int (*)(const char*)>("remove");
  std::string path = recording.load() ? RealAt(AT_FDCWD, p) : std::string();
  int r = real(p);
  if (r == 0 && recording.load()) Note(SyncEvent::Remove, path);
  return r;
}

}  // extern "C"

namespace brl::testing {

SyncTrace::SyncTrace() {
  std::lock_guard lock(mu);
  events = new std::vector<SyncEvent>;
  // Turned on last, when the list already exists; the destructor goes the other way round.
  recording.store(true);
}

SyncTrace::~SyncTrace() {
  recording.store(false);
  std::lock_guard lock(mu);
  delete events;
  events = nullptr;
}

std::vector<SyncEvent> SyncTrace::Events() const {
  std::lock_guard lock(mu);
  return *events;
}

std::string SyncTrace::Real(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char buf[PATH_MAX];
  // Only the folder is resolved, since the name itself may already be gone or be a link that the
  // call acts on. "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and "b" into "." and
  // "b". If the folder can't be resolved, the path comes back as given.
  if (!::realpath(dir.c_str(), buf)) return path;
  std::string out = buf;
  if (name.empty()) return out;
  return out == "/" ? "/" + name : out + "/" + name;
}

long SyncTrace::Find(SyncEvent::Kind kind, const std::string& path, long after) const {
  const auto ev = Events();
  const std::string real = Real(path);
  // The default of -1 starts at event 0; passing an event's own index starts just behind it.
  for (long i = after + 1; i < static_cast<long>(ev.size()); ++i)
    if (ev[static_cast<size_t>(i)].kind == kind && ev[static_cast<size_t>(i)].path == real) return i;
  return -1;
}

long SyncTrace::LastRenameOnto(const std::string& path) const {
  const auto ev = Events();
  const std::string real = Real(path);
  for (long i = static_cast<long>(ev.size()) - 1; i >= 0; --i)
    if (ev[static_cast<size_t>(i)].kind == SyncEvent::Rename && ev[static_cast<size_t>(i)].to == real) return i;
  return -1;
}

std::string SyncTrace::WholeWhenNamed(const std::string& path) const {
  const auto ev = Events();
  const std::string real = Real(path);
  const long named = LastRenameOnto(path);
  if (named < 0) return real + " never got its name by a rename";
  const std::string& tmp = ev[static_cast<size_t>(named)].path;
  // The temporary file's sync after it got that temporary name (the last
  // rename onto it, if any) and before it became real.
  long from = -1;
  // With 0 rename x to tmp, 1 sync tmp, 2 rename tmp to path, named is 2 and from is 0, so the
  // sync at 1 counts. A sync before from concerned whatever file had that name earlier.
  for (long i = named - 1; i >= 0; --i)
    if (ev[static_cast<size_t>(i)].kind == SyncEvent::Rename && ev[static_cast<size_t>(i)].to == tmp) {
      from = i;
      break;
    }
  bool synced = false;
  for (long i = from + 1; i < named; ++i)
    if (ev[static_cast<size_t>(i)].kind == SyncEvent::Sync && ev[static_cast<size_t>(i)].path == tmp) synced = true;
  if (!synced) return real + " was renamed from " + tmp + " unsynced";
  // For a file directly below the root this leaves an empty string, which stands for "/".
  const std::string dir = real.substr(0, real.rfind('/'));
  if (Find(SyncEvent::Sync, dir.empty() ? "/" : dir, named) < 0) return real + ": its folder was not synced after";
  return "";
}

}  // namespace brl::testing
