#pragma once
// The end of a process that leaves its threads running: std::quick_exit, after
// the leak check that a leak-checking build runs at exit, which quick_exit
// skips along with every other exit handler.
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define BRL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define BRL_LEAK_CHECK 1
#endif
#endif
#if defined(BRL_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace brl {

// Flushes every stream and ends the process with code. A leak found ends it
// with the sanitizer's report and exit code instead, so a test sees it.
[[noreturn]] inline void QuickExit(int code) {
  std::fflush(nullptr);
#if defined(BRL_LEAK_CHECK)
  __lsan_do_leak_check();
#endif
  std::quick_exit(code);
}

}  // namespace brl
