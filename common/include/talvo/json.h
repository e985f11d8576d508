// One JSON type for commands, events and files. Objects keep their keys in insertion order, so a
// record goes out on the wire (and into its file) in the order its builder writes the keys.
// Payloads whose keys must come out in byte order are built as SortedJson and converted to Json;
// the conversion copies the keys in the sorted object's iteration order.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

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

// The JSON reader's own description of a fault, without nlohmann's "[json.exception...] " tag.
inline std::string json_error_cause(const std::exception& error) {
  std::string text = error.what();
  // nlohmann prefixes every message with a tag such as "[json.exception.type_error.302] ".
  if (text.rfind("[json.exception.", 0) == 0) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}
}  // namespace talvo
