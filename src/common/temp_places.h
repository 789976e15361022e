#pragma once
// The folders the program made a temporary file in, kept in a small record in
// the application folder: start-up's leftover sweep reads only those folders
// (the temporary files sit beside their final names), and the whole tree only
// when there is no sound record.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace brl::files {

// The record's name in the application folder.
inline constexpr std::string_view kTempPlacesFile = "temp-places";

// From now on this process records its temporary files' folders in the record
// at path, which ResetTempPlaces made; "" records nothing (a test's or a
// benchmark's own writes). failed is told of an append that failed, once.
void RecordTempPlacesIn(const std::string& path, std::function<void(const Error&)> failed = nullptr);

// Called before a temporary file is made in dir. The first time a run meets
// dir, it is appended to the record and synced before this returns, so a crash
// once the file exists leaves dir recorded. An append that fails removes the
// record (the next start then walks every folder) and records nothing more
// this run; a record that is already gone is left so. The write goes on
// either way.
void NoteTempPlace(const std::string& dir);

// The folders recorded at path, each once; NotFound when there is no record,
// Corrupt when its last entry was cut short (an append that failed midway).
Result<std::vector<std::string>> ReadTempPlaces(const std::string& path);

// Empties the record at path but for keep, making it when missing (synced,
// with its folder entry), so that each run's record holds that run's folders
// (and the ones a sweep could not read yet).
Status ResetTempPlaces(const std::string& path, const std::vector<std::string>& keep = {});

}  // namespace brl::files
