#pragma once
// The JSON form of the "HX-Trigger" header: one compact object, members in
// ascending name order at every level, < > & escaped inside texts.
#include <string>
#include <string_view>

#include "common/json.h"

namespace brl::server {

// The header value after adding or replacing the member `event` of the
// object in `current`. A current value that is not a JSON object (a plain
// event name, say) is dropped. A value that cannot be encoded (NaN) leaves
// `current` as it was.
std::string MergeHXTriggerValue(std::string_view current, std::string_view event, const js::json& value);

// The value of the toast event "notify".
js::json NotifyValue(bool success, std::string_view message);

}  // namespace brl::server
