// A breach the checker must refuse; never built.
bool F(const char* dir) {
  DIR* d = opendir(dir);
  return d != nullptr;
}
