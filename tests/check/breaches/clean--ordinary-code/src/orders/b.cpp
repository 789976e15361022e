// Ordinary code the checker must pass; never built.
#include "orders/a.h"

int Use() { return countThings(); }
