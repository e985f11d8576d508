#include "talvo_lib/commands.h"

#include <future>
#include <thread>
#include <utility>

namespace talvo_lib {
namespace {

std::string wrong_type(std::string_view expected, const Json& found) {
  return "type must be " + std::string(expected) + ", but is " + found.type_name();
}

// Runs a body and turns anything it throws into its error answer: a failing command must never
// take the dispatcher (or the shell's main loop) down with it.
CommandResult run_body(const CommandBody& body, const CommandContext& context, const std::string& name,
                       const Json& args) {
  try {
    ArgReader reader(args, name);
    return body(context, reader);
  } catch (const std::exception& e) {
    return talvo::err("Command " + name + " failed: " + e.what());
  } catch (...) {
    return talvo::err("Command " + name + " failed");
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandResult to_answer(talvo::Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

// ---- ArgReader ----------------------------------------------------------------------------------

ArgReader::ArgReader(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

talvo::Error ArgReader::invalid(std::string_view key, std::string_view cause) const {
  return talvo::err("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause));
}

talvo::Result<std::string> ArgReader::text(std::string_view key) const {
  const Json* found = find(key);
  if (!found) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  if (!found->is_string()) return invalid(key, wrong_type("string", *found));
  return found->get<std::string>();
}

talvo::Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  const Json* found = find(key);
  if (!found || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return invalid(key, wrong_type("string", *found));
  return std::optional<std::string>(found->get<std::string>());
}

talvo::Result<bool> ArgReader::flag(std::string_view key) const {
  const Json* found = find(key);
  if (!found) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  if (!found->is_boolean()) return invalid(key, wrong_type("boolean", *found));
  return found->get<bool>();
}

talvo::Result<std::optional<std::uint64_t>> ArgReader::optional_count(std::string_view key) const {
  const Json* found = find(key);
  if (!found || found->is_null()) return std::optional<std::uint64_t>();
  if (found->is_number_integer()) {  // parsed non-negative numbers are unsigned; built ones may not be
    if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) {
      return invalid(key, "invalid value: integer " + found->dump() + ", expected a non-negative integer");
    }
    return std::optional<std::uint64_t>(found->get<std::uint64_t>());
  }
  return invalid(key, wrong_type("a non-negative integer", *found));
}

// ---- CommandRegistry ----------------------------------------------------------------------------

void CommandRegistry::add_sync(std::string name, CommandBody body) {
  commands_[std::move(name)] = Entry{std::move(body), false};
}

void CommandRegistry::add_async(std::string name, CommandBody body) {
  commands_[std::move(name)] = Entry{std::move(body), true};
}

bool CommandRegistry::dispatch(const CommandContext& context, const std::string& name, const Json& args,
                               Responder respond) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Entry& entry = it->second;
  if (!entry.async) {
    respond(run_body(entry.body, context, name, args));
    return true;
  }
  // Each async request gets a detached thread of its own; the registry outlives it (command_set()
  // is process-wide), but the context and arguments are copied since the caller's may not.
  std::thread([body = entry.body, context, name, args, respond = std::move(respond)] {
    respond(run_body(body, context, name, args));
  }).detach();
  return true;
}

CommandResult CommandRegistry::invoke(const CommandContext& context, const std::string& name,
                                      const Json& args) const {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  if (!dispatch(context, name, args, [answer](CommandResult result) { answer->set_value(std::move(result)); })) {
    return talvo::err(command_not_found(name));
  }
  return future.get();
}

}  // namespace talvo_lib
