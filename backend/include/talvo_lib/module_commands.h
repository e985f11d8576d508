// Each module's commands: the adapters between the dispatcher's arguments and answers (commands.h)
// and the module's own functions, one file per module in backend/src/commands/. The modules
// themselves know nothing of the dispatcher.
//
//   CommandRegistry registry;
//   models::register_models_commands(registry);   // a test of one module's commands alone
//
// command_set() registers all of them once. Each adds its commands to `registry`; call before the
// registry is shared between threads.
#pragma once

namespace talvo_lib {

class CommandRegistry;

// get_hotkey, set_hotkey, get_hotkey_registration, get/set_language, get/set_selected_flavor,
// get/set_custom_style_prompt, get/set_auto_paste.
void register_settings_commands(CommandRegistry& registry);

// start_recording, stop_recording (sync; each holds AUDIO_RECORDER for its whole run),
// stop_recording_and_transcribe (async; holds AUDIO_RECORDER only to stop, not while it transcribes).
void register_recording_commands(CommandRegistry& registry);

// check_microphone_permission, request_microphone_permission, check_accessibility_permission,
// open_settings_pane (all synchronous).
void register_permissions_commands(CommandRegistry& registry);

namespace storage {
// get_storage_item, set_storage_item, remove_storage_item.
void register_storage_commands(CommandRegistry& registry);
}  // namespace storage

namespace transcriptions {
// load_transcriptions, save_transcriptions, add_transcription, delete_transcription,
// clear_all_transcriptions, take_transcriptions_file_damage, list_unsaved_dictations,
// get_unsaved_dictations_file_state.
void register_transcriptions_commands(CommandRegistry& registry);
}  // namespace transcriptions

namespace logging {
// read_recent_logs, get_log_file_path, clear_logs.
void register_logging_commands(CommandRegistry& registry);
}  // namespace logging

namespace models {
// check_models_downloaded (for the selected language model), cleanup_legacy_whisper_download.
void register_models_commands(CommandRegistry& registry);
}  // namespace models

namespace llm {
// get_llm_model, set_llm_model, check_llm_backend_health (sync; none waits for the model),
// format_text (async).
void register_llm_commands(CommandRegistry& registry);
}  // namespace llm

namespace llm::model_manager {
// list_available_models, get_model_status (sync), download_model, delete_model (async).
void register_model_manager_commands(CommandRegistry& registry);
}  // namespace llm::model_manager

}  // namespace talvo_lib
