#pragma once
// How many processors this process may use.

namespace brl::sys {

// The processors in the calling thread's affinity mask (a taskset or a
// container narrows it; threads inherit it from the process), at least 1.
// Not std::thread::hardware_concurrency(), which counts every processor of
// the machine whatever the mask.
unsigned AllowedProcessors();

}  // namespace brl::sys
