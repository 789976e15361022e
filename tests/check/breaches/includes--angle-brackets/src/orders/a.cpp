// A breach the checker must refuse; never built.
#include <customer/cart_page.h>

int F() { return 0; }
