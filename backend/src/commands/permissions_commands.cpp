// The permission commands: check_microphone_permission, request_microphone_permission,
// check_accessibility_permission, open_settings_pane.
#include "talvo_lib/commands.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/permissions.h"
#include "talvo_lib/target_app.h"

namespace talvo_lib {

void register_permissions_commands(CommandRegistry& registry) {
  using namespace permissions;
  // The microphone commands answer with status_text of the check, never a raw enum value.
  registry.add_sync("check_microphone_permission", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(status_text(check_microphone()));
  });
  registry.add_sync("request_microphone_permission", [](const CommandContext&, const ArgReader&) -> CommandResult {
    // The request is synchronous, so the dispatching thread waits until it returns a status.
    return Json(status_text(request_microphone_permission()));
  });
  registry.add_sync("check_accessibility_permission", [](const CommandContext&, const ArgReader&) -> CommandResult {
    // This answers a bare boolean, unlike the microphone commands' status text.
    return Json(paste_permission_granted());
  });
  registry.add_sync("open_settings_pane", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(text, args.text("pane"));
    auto pane = parse_settings_pane(text);
    // An unknown pane fails as an invalid argument naming both accepted values, and nothing is
    // opened. A failure of open_settings_pane itself is passed on as the error.
    if (!pane) return args.invalid("pane", "unknown variant `" + text + "`, expected `microphone` or `accessibility`");
    TALVO_RETURN_IF_ERROR(open_settings_pane(*pane));
    return Json(nullptr);
  });
}

}  // namespace talvo_lib
