// A breach the checker must refuse; never built.
void Put(const std::string& tmp, const std::string& dst) { ::rename(tmp.c_str(), dst.c_str()); }
