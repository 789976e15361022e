// A breach the checker must refuse; never built.
#pragma once
inline int Twice(int x) { return 2 * x; }
