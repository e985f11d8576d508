#include "talvo_lib/commands.h"

#include <future>
#include <thread>
#include <utility>

namespace talvo_lib {
namespace {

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
