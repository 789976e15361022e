// Edge coverage for libFuzzer when the code is built by g++, which has no
// -fsanitize=fuzzer: g++'s -fsanitize-coverage=trace-pc calls are redirected
// here (linker --wrap) and counted in libFuzzer's extra-counters section.
// This file itself is built without coverage.
#include <cstdint>

extern "C" {
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t brl_cov_counters[1 << 16];
static thread_local uintptr_t brl_prev_pc;

void __wrap___sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t idx = (pc ^ brl_prev_pc) & ((1u << 16) - 1);
  brl_cov_counters[idx]++;
  brl_prev_pc = pc >> 1;
}

// g++ also traces floating-point comparisons, which libFuzzer does not use.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
