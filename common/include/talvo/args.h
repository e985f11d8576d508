// Reads typed arguments out of a command's JSON argument object. Every failure is already worded
// as the system answers it: "invalid args `KEY` for command `NAME`: CAUSE".
//
//   talvo::ArgReader args(request_args, "set_hotkey");
//   TALVO_TRY(hotkey, args.text("hotkey"));   // absent: "... command set_hotkey missing required key hotkey"
//
// The causes of the typed readers are the JSON reader's own ("type must be string, but is null").
// A reader refers to the argument object it was given, which must outlive it. Reading is const and
// may happen on any thread that may read the object.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <talvo/json.h>  // json_error_cause
#include <talvo/result.h>

namespace talvo {

class ArgReader {
 public:
  ArgReader(const Json& args, std::string command);

  // Required: absent fails; null is a value of the wrong type.
  Result<std::string> text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  // Optional: absent and null are none; any other type fails.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  // A required value converted with nlohmann's from_json (records such as Transcription).
  template <class T>
  Result<T> value(std::string_view key) const;

  // The pieces the readers above are built from, for arguments they do not cover.
  const Json* find(std::string_view key) const;  // null when absent (or the arguments are no object)
  Error invalid(std::string_view key, std::string_view cause) const;
  Error missing(std::string_view key) const;  // cause "command NAME missing required key KEY"
  const std::string& command() const { return command_; }

 private:
  const Json& args_;
  std::string command_;
};

template <class T>
Result<T> ArgReader::value(std::string_view key) const {
  const Json* found = find(key);
  if (!found) return missing(key);
  try {
    return found->get<T>();
  } catch (const std::exception& e) {
    return invalid(key, json_error_cause(e));
  }
}

}  // namespace talvo
