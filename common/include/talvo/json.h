// One JSON type for commands, events and files. nlohmann::json keeps object keys sorted, which is
// what event payloads need; files whose key order matters use OrderedJson.
#pragma once

#include <nlohmann/json.hpp>

namespace talvo {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace talvo
