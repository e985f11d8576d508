// The key-value store's commands: get_storage_item, set_storage_item, remove_storage_item.
#include "talvo_lib/commands.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/storage.h"

namespace talvo_lib::storage {

void register_storage_commands(CommandRegistry& registry) {
  registry.add_sync("get_storage_item", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(key, args.text("key"));
    // to_answer turns a failed read into the command's error answer.
    return to_answer(get_item(key));
  });
  registry.add_sync("set_storage_item", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(key, args.text("key"));
    // The value must be text as well: a missing or non-text value fails the command before the
    // store is touched.
    TALVO_TRY(value, args.text("value"));
    return to_answer(set_item(key, value));
  });
  registry.add_sync("remove_storage_item", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(key, args.text("key"));
    // Like the other two, removal runs synchronously on the dispatching thread.
    return to_answer(remove_item(key));
  });
}

}  // namespace talvo_lib::storage
