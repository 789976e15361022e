// Ordinary code the checker must pass; never built.
#include "orders/a.h"

int Use() { return countThings(); }
std::string Home(const std::string& dir) { return Folder(dir, "home"); }
