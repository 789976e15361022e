#pragma once
// Every repository and the Registry.
#include "repo/registry.h"
