#pragma once
// A log sink for tests that keeps every line written to it.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace brl::testing {

class LogCapture : public logging::Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace brl::testing
