#pragma once
// Copying and comparing the files of the fulfilment folders: copies that never
// leave a half-written file under the target's name, the SHA-256 comparison of
// duplicates, and the one-name-per-file rule within a target folder.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/whole_file.h"

namespace brl::services {

// The name of the folder that holds p.
std::string ParentName(const std::string& p);
// Same size and same SHA-256 for every file; sizes first, the first difference ends it.
Result<bool> filesIdentical(const std::vector<std::string>& paths);
// Copies through a temporary name in the target's folder, synced, then renamed
// into place (files::CopyWhole). With folders the folder's sync is left to the
// caller, once for every copy into it; without, it is synced here.
Status copyFile(const std::string& src, const std::string& dst, files::FolderSyncs* folders = nullptr);

// One name per file within a target folder: a name already written from an
// identical file is skipped; a different file becomes "<parent>_<name>", then
// "<parent>_<stem>_2<ext>" and so on.
class NameClaims {
 public:
  // The name to copy src under, or none when an identical file already has the name.
  std::optional<std::string> Claim(const std::string& name, const std::string& src);
  // Frees a name whose copy failed: no file holds it.
  void Release(const std::string& name) { taken_.erase(name); }

 private:
  std::map<std::string, std::string, std::less<>> taken_;  // name -> source written under it
};

}  // namespace brl::services
