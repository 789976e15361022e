#include "common/crash_point.h"

#include <algorithm>
#include <csignal>

namespace brl::crash {
namespace {
// Index into kSteps, or -1: written once before the threads that read it start.
int gArmed = -1;
}  // namespace

bool Arm(std::string_view step) {
  gArmed = -1;
  if (step.empty()) return true;
  auto it = std::find(kSteps.begin(), kSteps.end(), step);
  if (it == kSteps.end()) return false;
  gArmed = static_cast<int>(it - kSteps.begin());
  return true;
}

void AtNamed(std::string_view step) {
  if (gArmed >= 0 && kSteps[static_cast<size_t>(gArmed)] == step) ::raise(SIGKILL);
}

void At(Step step) { AtNamed(step.name); }

}  // namespace brl::crash
