// The command dispatcher: the pages (through the shell's bridge) and the command-line tool call
// the back end only here, with a command name and a JSON object of arguments.
//
//   registry.add_sync("get_hotkey", [](const CommandContext&, ArgReader&) -> CommandResult {
//     return Json(settings::get_hotkey());
//   });
//
// Sync commands run on the calling thread (the shell's main thread); async ones run on a thread of
// their own and answer when their work ends. Every handled request is answered exactly once.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <talvo/args.h>
#include <talvo/json.h>
#include <talvo/result.h>
#include <talvo_shell/app.h>

namespace talvo_lib {

using talvo::Json;
using CommandResult = talvo::Result<Json>;
using Responder = std::function<void(CommandResult)>;

// What a command body receives besides its arguments.
struct CommandContext {
  std::shared_ptr<talvo_shell::AppHandle> app;  // null in tools that run without the shell
};

// Reads the arguments of one request. Every failure is already worded
// "invalid args `KEY` for command `NAME`: CAUSE".
using talvo::ArgReader;

using CommandBody = std::function<CommandResult(const CommandContext&, const ArgReader&)>;

class CommandRegistry {
 public:
  void add_sync(std::string name, CommandBody body);
  void add_async(std::string name, CommandBody body);

  // Answers through `respond` exactly once and returns true; returns false without answering when
  // no command has this name (exact, case-sensitive).
  bool dispatch(const CommandContext& context, const std::string& name, const Json& args, Responder respond) const;

  // Dispatches and waits for the answer; an unknown name answers "Command NAME not found".
  CommandResult invoke(const CommandContext& context, const std::string& name, const Json& args) const;

  bool contains(const std::string& name) const { return commands_.count(name) != 0; }

 private:
  struct Entry {
    CommandBody body;
    bool async = false;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// The application's whole command set, built once.
const CommandRegistry& command_set();

std::string command_not_found(std::string_view name);

// A body's outcome as the command's answer: the value as JSON (none and a bare success as null),
// or the error text unchanged.
template <class T>
CommandResult to_answer(talvo::Result<T> result);
CommandResult to_answer(talvo::Status status);

// The JSON reader's own description of a fault, without nlohmann's "[json.exception...] " tag.
using talvo::json_error_cause;

// ---- template bodies -----------------------------------------------------------------------

template <class T>
CommandResult to_answer(talvo::Result<T> result) {
  if (!result) return std::move(result).take_error();
  if constexpr (requires { result->has_value(); **result; }) {
    return *result ? Json(**result) : Json(nullptr);
  } else {
    return Json(std::move(*result));
  }
}

}  // namespace talvo_lib
