// One JSON type for commands, events and files. Objects keep their keys in insertion order, so a
// record goes out on the wire (and into its file) in the order its builder writes the keys.
// Payloads whose keys must come out in byte order are built as SortedJson and converted to Json;
// the conversion copies the keys in the sorted object's iteration order.
#pragma once

#include <nlohmann/json.hpp>

namespace talvo {
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;
}  // namespace talvo
