// A breach the checker must refuse; never built.
void F() { std::thread([] {}).detach(); }
