/*
 * Implements ArgReader's readers: each looks the key up with find, answers missing when it is
 * absent, and wraps a type mismatch in invalid, so every failure reads "invalid args `KEY` for
 * command `NAME`: CAUSE". The optional readers treat absent and null alike as none.
 */
#include <talvo/args.h>

#include <utility>

namespace talvo {
namespace {

// The cause in the JSON reader's own wording, such as "type must be string, but is null".
std::string wrong_type(std::string_view expected, const Json& found) {
  return "type must be " + std::string(expected) + ", but is " + found.type_name();
}

}  // namespace

ArgReader::ArgReader(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

// Arguments that are no object, such as an array or null, have no keys, so every key reads as
// absent.
const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error ArgReader::invalid(std::string_view key, std::string_view cause) const {
  return err("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause));
}

Error ArgReader::missing(std::string_view key) const {
  // The key is named twice, once by invalid and once in this cause.
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Result<std::string> ArgReader::text(std::string_view key) const {
  const Json* found = find(key);
  if (!found) return missing(key);
  if (!found->is_string()) return invalid(key, wrong_type("string", *found));
  return found->get<std::string>();
}

Result<bool> ArgReader::flag(std::string_view key) const {
  const Json* found = find(key);
  if (!found) return missing(key);
  if (!found->is_boolean()) return invalid(key, wrong_type("boolean", *found));
  return found->get<bool>();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  const Json* found = find(key);
  if (!found || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return invalid(key, wrong_type("string", *found));
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::optional<std::uint64_t>> ArgReader::optional_count(std::string_view key) const {
  const Json* found = find(key);
  if (!found || found->is_null()) return std::optional<std::uint64_t>();
  // A built Json(-3) is signed and negative, so it fails with "integer -3". A built Json(7) is
  // signed but passes and converts.
  if (found->is_number_integer()) {  // parsed non-negative numbers are unsigned; built ones may not be
    if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) {
      return invalid(key, "invalid value: integer " + found->dump() + ", expected a non-negative integer");
    }
    return std::optional<std::uint64_t>(found->get<std::uint64_t>());
  }
  return invalid(key, wrong_type("a non-negative integer", *found));
}

}  // namespace talvo
