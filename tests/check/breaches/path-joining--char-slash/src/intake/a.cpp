// A breach the checker must refuse; never built.
std::string F(const std::string& dir, const std::string& name) { return dir + '/' + name; }
