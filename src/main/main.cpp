// Entry point. The start-up sequence grows here as the modules land.
#include "logging/log.h"

int main() {
  brl::logging::L().Info("brindlow starting");
  return 0;
}
