import { installFakeBridge, type CommandHandlers, type FakeBridge } from "./fakeBridge";

/**
 * The fake bridge answering every command that the main window's real pages call on their own,
 * as on a machine with both models present, the microphone granted and nothing stored.
 */
export function installAppBackend(overrides: CommandHandlers = {}): FakeBridge {
  return installFakeBridge({
    load_transcriptions: () => [],
    take_transcriptions_file_damage: () => null,
    list_unsaved_dictations: () => [],
    get_unsaved_dictations_file_state: () => ({ memoryOnly: [], error: null }),
    get_hotkey: () => "Alt+Space",
    get_language: () => "en",
    set_language: () => null,
    set_selected_flavor: () => null,
    set_custom_style_prompt: () => null,
    check_microphone_permission: () => "granted",
    check_models_downloaded: () => ({ whisperDownloaded: true, llmDownloaded: true }),
    check_llm_backend_health: () => null,
    add_transcription: () => null,
    set_auto_paste: () => null,
    ...overrides,
  });
}
