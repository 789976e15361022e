#pragma once
// The static files compiled into the program: the browser libraries, the
// built utility style sheet and our own scripts, style sheets and images.
// Names are relative to the static root ("js/client.js"), as served below
// "/static/".
#include <cstdint>
#include <span>
#include <string_view>

namespace brl::assets {

struct File {
  std::string_view name;     // "js/client.js"
  std::string_view data;     // the bytes
  std::int64_t modTime = 0;  // Unix seconds: when the file was embedded (build time)
};

// The file of that name, or nullptr. A leading "/" or "/static/" is accepted.
const File* Find(std::string_view name);

// Every embedded file, sorted by name.
std::span<const File> All();

}  // namespace brl::assets
