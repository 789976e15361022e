// A breach the checker must refuse; never built.
#include "orders/a.h"

TEST(A, Twice) { EXPECT_EQ(Twice(2), 4); }
