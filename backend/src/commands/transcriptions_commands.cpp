// The history's commands: load_transcriptions, save_transcriptions, add_transcription,
// delete_transcription, clear_all_transcriptions, take_transcriptions_file_damage,
// list_unsaved_dictations, get_unsaved_dictations_file_state; and the event
// "transcriptions-file-damaged" { keptAs } when an insertion moved a damaged file aside.
#define TALVO_LOG_TARGET "talvo_lib::transcriptions"
#include "talvo_lib/commands.h"
#include "talvo_lib/finished_dictations.h"
#include "talvo_lib/logging.h"
#include "talvo_lib/module_commands.h"
#include "talvo_lib/transcriptions.h"

namespace talvo_lib::transcriptions {

namespace {

constexpr const char* kFileDamagedEvent = "transcriptions-file-damaged";

Json damage_json(const std::filesystem::path& kept_as) { return Json{{"keptAs", kept_as.string()}}; }

}  // namespace

void register_transcriptions_commands(CommandRegistry& registry) {
  registry.add_sync("load_transcriptions", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return to_answer(load_transcriptions());
  });
  registry.add_sync("save_transcriptions", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(records, args.value<std::vector<Transcription>>("transcriptions"));
    return to_answer(save_transcriptions(records));
  });
  registry.add_sync("add_transcription", [](const CommandContext& context, const ArgReader& args) -> CommandResult {
    TALVO_TRY(record, args.value<Transcription>("transcription"));
    // A page that came back may be handed a dictation that the page before it saved.
    if (FINISHED_DICTATIONS.saved_before(record.id)) return Json(nullptr);
    const std::string id = record.id;
    auto added = add_transcription(std::move(record));
    if (!added) {
      TALVO_WARN("Failed to save a dictation to the history", logging::field("id", id),
                 logging::field("error", added.error()));
      (void)FINISHED_DICTATIONS.write_again();  // each save is a chance for those only memory holds
      return talvo::err(added.error());
    }
    FINISHED_DICTATIONS.saved(id);
    if (added->damaged_file_kept_as && context.app)
      context.app->emit(kFileDamagedEvent, damage_json(*added->damaged_file_kept_as));
    return Json(nullptr);
  });
  // A record that leaves the history leaves the unsaved dictations first, or the next start would
  // add it again (their file may still name it when its rewrite failed after the record was saved).
  // When that cannot be written, the history stays as it was and the command fails.
  registry.add_sync("delete_transcription", [](const CommandContext&, const ArgReader& args) -> CommandResult {
    TALVO_TRY(id, args.text("id"));
    TALVO_RETURN_IF_ERROR(FINISHED_DICTATIONS.forget({id}));
    return to_answer(delete_transcription(id));
  });
  registry.add_sync("clear_all_transcriptions", [](const CommandContext&, const ArgReader&) -> CommandResult {
    TALVO_RETURN_IF_ERROR(FINISHED_DICTATIONS.forget(history_ids()));
    return to_answer(save_transcriptions({}));
  });
  // Finished dictations whose record no add_transcription has saved yet, oldest first, as their
  // "hotkey-complete" payloads, those of earlier runs included: the main page adds them when it
  // starts (it may have missed the event, or an earlier run could not save them).
  registry.add_sync("list_unsaved_dictations", [](const CommandContext&, const ArgReader&) -> CommandResult {
    return Json(FINISHED_DICTATIONS.unsaved());
  });
  // Which unsaved dictations a quit would lose: { memoryOnly: [ids, oldest first], error: the
  // cause of the last failed write of the unsaved dictations' file, or null }.
  registry.add_sync("get_unsaved_dictations_file_state", [](const CommandContext&, const ArgReader&) -> CommandResult {
    auto state = FINISHED_DICTATIONS.file_state();
    return Json{{"memoryOnly", state.memory_only}, {"error", state.error ? Json(*state.error) : Json(nullptr)}};
  });
  // The pages' notice of a damaged file that was moved aside: { keptAs } once, then null.
  registry.add_sync("take_transcriptions_file_damage", [](const CommandContext&, const ArgReader&) -> CommandResult {
    auto kept_as = take_damaged_file_notice();
    return kept_as ? damage_json(*kept_as) : Json(nullptr);
  });
}

}  // namespace talvo_lib::transcriptions
