// A breach the checker must refuse; never built.
int F(const char* pattern) {
  glob_t g;
  int r = glob(pattern, 0, nullptr, &g);
  globfree(&g);
  return r;
}
