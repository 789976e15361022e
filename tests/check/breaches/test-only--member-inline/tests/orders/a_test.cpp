// A breach the checker must refuse; never built.
#include "orders/a.h"

TEST(A, Size) {
  Box b;
  EXPECT_EQ(b.Size(), 0);
}
