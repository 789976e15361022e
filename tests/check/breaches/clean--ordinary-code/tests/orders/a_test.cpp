// Ordinary code the checker must pass; never built.
#include "orders/a.h"

TEST(A, Counts) { EXPECT_EQ(countThings(), 3); }
