// A breach the checker must refuse; never built.
long F(const char* s) { return strtol(s, nullptr, 10); }
