// A breach the checker must refuse; never built.
unsigned F() { return std::thread::hardware_concurrency(); }
