// A breach the checker must refuse; never built.
#include "orders/a.h"

TEST(A, Counts) { EXPECT_EQ(countThings(), 3); }
