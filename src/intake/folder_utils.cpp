/*
 * Lists one level of a library folder, either its subfolders or its photos, through one shared
 * filter that keeps the sorted order.
 */
#include "intake/folder_utils.h"

#include <sys/stat.h>

#include "common/paths.h"
#include "services/import_names.h"

namespace brl::intake {

namespace {
Result<std::vector<std::string>> list(const std::string& dir, bool folders) {
  BRL_ASSIGN_OR_RETURN(auto names, services::SortedNames(dir));
  std::vector<std::string> out;
  for (auto& name : names) {
    if (name.starts_with('.')) continue;
    struct stat st {};
    // A link counts as what it names.
    bool isDir = ::stat(paths::Join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A name whose stat fails, such as a broken link, counts as no folder, so with a photo's
    // extension it is still listed as a file.
    if (folders ? isDir : (!isDir && services::HasImageExtension(name))) out.push_back(std::move(name));
  }
  return out;
}
}  // namespace

Result<std::vector<std::string>> GetImmediateFolders(const std::string& dir) { return list(dir, true); }
Result<std::vector<std::string>> GetImmediateFiles(const std::string& dir) { return list(dir, false); }

}  // namespace brl::intake
