#pragma once
// Whole-file reads.
#include <string>

#include "common/error.h"

namespace brl::files {

// The file's bytes; an error of kind NotFound when it does not exist.
Result<std::string> ReadFile(const std::string& path);

}  // namespace brl::files
