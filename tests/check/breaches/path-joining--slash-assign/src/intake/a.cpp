// A breach the checker must refuse; never built.
void F(std::filesystem::path& folderPath, const std::string& name) { folderPath /= name; }
