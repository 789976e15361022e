// A breach the checker must refuse; never built.
#include "orders/a.h"

TEST(A, Total) { EXPECT_EQ(Total(1, 2), 3); }
