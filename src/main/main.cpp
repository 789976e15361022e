// Entry point: folders and log first, then the application under its window host.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/window_host.h"
#include "config/paths.h"
#include "logging/log.h"

int main() {
  // Before any thread exists, so every thread inherits the blocked stop signals.
  brl::app::BlockStopSignals();

  auto paths = brl::config::InitPathsAtStart();
  if (!paths) return 1;
  if (!brl::logging::Init(paths->Logs)) return 1;

  auto host = brl::app::ChooseWindowHost();
  int code = brl::app::Run(*host);
  // Worker threads (image pool, status pump) end with the process, not
  // through static destructors that could run beneath them.
  std::fflush(nullptr);
  std::quick_exit(code);
}
