// A breach the checker must refuse; never built.
#include "orders/a.h"

int Total(int a,
          int b) {
  return a + b;
}
