// A breach the checker must refuse; never built.
std::string F(const std::string& a, const std::string& b) { return (std::filesystem::path(a) / b).string(); }
