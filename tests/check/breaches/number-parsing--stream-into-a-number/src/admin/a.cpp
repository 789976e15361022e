// A breach the checker must refuse; never built.
int F(const std::string& s) {
  std::istringstream in(s);
  int n = 0;
  in >> n;
  return n;
}
