// A breach the checker must refuse; never built.
long F() { return sysconf(_SC_NPROCESSORS_ONLN); }
