// A breach the checker must refuse; never built.
void Put(const std::string& tmp, const std::string& dst) { std::filesystem::rename(tmp, dst); }
