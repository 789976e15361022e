// A breach the checker must refuse; never built.
#include "orders/a.h"

void Fill(Box& b) { b.Put(); }
