// Ordinary code the checker must pass; never built.
#pragma once
#include <string>
int countThings();
std::string Folder(const std::string& dir, const std::string& name);
