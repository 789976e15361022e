// A breach the checker must refuse; never built.
int F(std::string_view s) {
  int v = 0;
  for (char c : s) {
    int d = c - '0';
    v = 10 * v + d;
  }
  return v;
}
