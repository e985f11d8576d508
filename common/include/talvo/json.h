// One JSON type for commands, events and files. Objects keep their keys in insertion order, so a
// record goes out on the wire (and into its file) in the order its builder writes the keys.
// Payloads whose keys must come out in byte order are built as SortedJson and converted to Json;
// the conversion copies the keys in the sorted object's iteration order.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace talvo {
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// A 32-bit float as JSON: the shortest decimal that reads back as the same float (0.6, not
// 0.6000000238418579), held as the double that JSON writes that way; null when not finite.
inline Json float32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[64];
  auto written = std::to_chars(text, text + sizeof(text) - 1, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}
}  // namespace talvo
