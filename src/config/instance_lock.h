#pragma once
// One program per application folder: a second copy started on the same
// folder (a double click too many) must not touch the first one's database.
#include <chrono>
#include <string_view>

#include "common/error.h"

namespace brl::config {

inline constexpr std::string_view kInstanceLockFile = "brindlow.lock";
inline constexpr std::string_view kAlreadyRunningMessage =
    "another Brindlow is already running with this application folder";

// Takes an exclusive flock on baseDir/brindlow.lock and holds it, close-on-exec,
// for the rest of the process. A Conflict error when another process still
// holds it after wait; an IO error when the lock file cannot be opened or
// locked. Start-up calls it before the database is opened and ends with exit
// status 1 on any error; a program relaunched by its own update waits for the
// one that started it to be gone.
Status LockApplicationFolder(std::string_view baseDir, std::chrono::milliseconds wait = {});

}  // namespace brl::config
