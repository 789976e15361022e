// A breach the checker must refuse; never built.
#include "orders/a.h"

int countThings() { return 3; }
