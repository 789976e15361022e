#pragma once
// JSON text in the stored and sent forms: numbers as their shortest
// round-trip text (3, not 3.0), optional HTML-safe escaping of < > &.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace brl::js {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

struct DumpOptions {
  bool escapeHTML = true;  // < > & as \u003c \u003e \u0026
  bool asciiOnly = false;  // every non-ASCII character as \uXXXX (header values)
};

// Shortest text that reads back as the same double; exponent form only for
// very large or small magnitudes (1e+21, 1e-7). NaN and infinities fail.
Result<std::string> NumberText(double v);

// Compact JSON text. NaN or an infinity anywhere fails as an encoding error.
Result<std::string> Dump(const ordered_json& v, DumpOptions opt = {});
Result<std::string> Dump(const json& v, DumpOptions opt = {});

// A JSON string literal (with quotes) for text.
std::string Quote(std::string_view s, DumpOptions opt = {});

// Parses text; an empty or undecodable text gives the error.
Result<ordered_json> Parse(std::string_view text);

}  // namespace brl::js
