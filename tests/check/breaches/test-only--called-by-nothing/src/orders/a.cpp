// A breach the checker must refuse; never built.
#include "orders/a.h"

int CountThings() { return 3; }
int UsedThings() { return 4; }
int Total() { return UsedThings(); }
