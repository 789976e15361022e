#pragma once
// The one way a test makes the program kill itself at a named step. The step
// comes from the environment (BRINDLOW_CRASH_AT), armed once at start-up; no
// request can arm or change it.
#include <algorithm>
#include <array>
#include <string_view>

namespace brl::crash {

// Every step the program can be killed at, in the order a run meets them.
inline constexpr std::array<std::string_view, 8> kSteps = {
    "backup-written",              // the start-up backup written, before its rename
    "restore-archived",            // replacing a damaged database: the damaged set kept
    "restore-ready",               // ... the checked copy made ready
    "restore-side-files-removed",  // ... the damaged side files removed
    "before-order-folder",         // an order stored, before its folder is written
    "close-before-commit",         // an event close: the gallery set aside, not yet committed
    "close-after-commit",          // ... committed, the gallery not yet removed
    "close-deleting",              // ... while the set-aside gallery is removed
};

// Arms the step named (one of kSteps; "" arms none). Called once, at start,
// before any thread that reaches a step runs. False for a name not in kSteps,
// which arms nothing.
bool Arm(std::string_view step);

// A step's name, checked against kSteps when the program is compiled.
struct Step {
  consteval Step(const char* name) : name(name) {  // NOLINT: converts from a literal on purpose
    if (std::find(kSteps.begin(), kSteps.end(), this->name) == kSteps.end()) throw "not a crash step";
  }
  std::string_view name;
};

// Kills the process with SIGKILL when step is the armed one; otherwise
// nothing. Safe from any thread once armed.
void At(Step step);
// The same for a name a lower layer hands over at run time (the database's
// restore steps); a name not in kSteps never kills.
void AtNamed(std::string_view step);

}  // namespace brl::crash
