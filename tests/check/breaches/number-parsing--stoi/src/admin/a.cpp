// A breach the checker must refuse; never built.
int F(const std::string& s) { return std::stoi(s); }
