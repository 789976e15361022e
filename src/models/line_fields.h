#pragma once
// The fields of a stored order line and their keys, in the order ToJson
// writes them: the one table of the readers that go over stored lines
// without building a document.
#include <iterator>
#include <string_view>
#include <utility>

namespace brl::models {

// The text fields run from Number to Bump.
enum class LineField { None, Number, Src, ClassName, Alt, Size, Collage, CollageName, Bump, ID, CollageID, Price };

inline constexpr std::pair<std::string_view, LineField> kLineFields[] = {{"id", LineField::ID},
                                                                         {"number", LineField::Number},
                                                                         {"src", LineField::Src},
                                                                         {"class_name", LineField::ClassName},
                                                                         {"alt", LineField::Alt},
                                                                         {"size", LineField::Size},
                                                                         {"collage", LineField::Collage},
                                                                         {"collage_id", LineField::CollageID},
                                                                         {"collage_name", LineField::CollageName},
                                                                         {"bump", LineField::Bump},
                                                                         {"price", LineField::Price}};
inline constexpr size_t kLineFieldCount = std::size(kLineFields);

inline bool IsTextField(LineField f) { return f >= LineField::Number && f <= LineField::Bump; }

// The field of a key; None for a key of no field.
inline LineField LineFieldOf(std::string_view key) {
  for (const auto& [name, f] : kLineFields)
    if (key == name) return f;
  return LineField::None;
}

}  // namespace brl::models
