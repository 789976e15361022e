#pragma once
// The log page (the end of the current log file) and the log download.
#include <cstddef>
#include <string>
#include <string_view>

namespace brl::system {

// How much of the log the page shows.
inline constexpr size_t kLogViewBytes = 524288;

// The content when it is at most n bytes; otherwise its last n bytes after
// their first line break (whole when they hold none).
std::string tail(std::string_view content, size_t n);

}  // namespace brl::system
