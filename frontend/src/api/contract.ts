/**
 * What the pages and the application say to each other: every command the pages send, with its
 * arguments and its answer, and every event the pages hear, with its payload. The client functions
 * in this folder and the tests' fake bridge are typed against these two maps, so a command or
 * event whose name is misspelled, or renamed on one side only, does not compile. The bridge module
 * (src/lib/bridge.ts) takes no other names.
 *
 * The names are the back end's and the shell's own (backend/src/*.cpp, shell/BRIDGE.md).
 */

// ---- payloads -------------------------------------------------------------------------------------

/** A history record as the back end stores and returns it (time as ISO 8601 text). */
export interface StoredTranscription {
  id: string;
  timestamp: string;
  rawText: string;
  formattedText: string;
  flavor: string;
  language: string;
  modelId: string;
  /** Only when the rewrite did not run: why. The texts are then the user's words as spoken. */
  formatWarning?: string | null;
}

/** A damaged history file that the back end moved aside before it began a new history: its new path. */
export interface DamagedHistoryFile {
  keptAs: string;
}

/**
 * Which unsaved dictations only the running process holds, because the back end's file of unsaved
 * dictations could not be written: their ids, oldest first, and the cause of the last failed write
 * of that file (null once a write succeeded).
 */
export interface UnsavedDictationsFileState {
  memoryOnly: string[];
  error: string | null;
}

/** Payload of "hotkey-complete": every key is always present. */
export interface HotkeyCompletePayload extends StoredTranscription {
  formatWarning: string | null;
}

export interface AutoPasteBlockedPayload {
  reason: string;
  executablePath: string | null;
}

/** Whether the back end could register the configured hotkey with the desktop, and why not. */
export interface HotkeyRegistration {
  registered: boolean;
  error: string | null;
}

export type PermissionStatus = "granted" | "denied" | "notDetermined";

export type SettingsPane = "microphone" | "accessibility";

export interface ModelInfo {
  id: string;
  name: string;
  size_gb: number;
  url: string;
  sha256: string;
  extension: string;
}

export interface ModelStatus {
  model_info: ModelInfo;
  is_downloaded: boolean;
  is_downloading: boolean;
  /** The error of the model check that refused the file; the file is then not downloaded. */
  damaged?: string | null;
}

export interface ModelsDownloaded {
  whisperDownloaded: boolean;
  llmDownloaded: boolean;
  /** Why the file found is refused (it then counts as not downloaded), or null. */
  whisperDamaged?: string | null;
  llmDamaged?: string | null;
}

export interface DownloadProgressEvent {
  model_id: string;
  percent: number;
  bytes_downloaded?: number;
  total_bytes?: number;
}

/** A display in physical pixels. */
export interface Monitor {
  name?: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export type DialogKind = "info" | "warning" | "error";

// ---- commands -------------------------------------------------------------------------------------

type NoArgs = Record<string, never>;
interface Command<Args, Result> {
  args: Args;
  result: Result;
}

/** The back end's commands that the pages call. Setters answer null. */
export interface BackendCommands {
  // history
  load_transcriptions: Command<NoArgs, StoredTranscription[]>;
  add_transcription: Command<{ transcription: StoredTranscription }, null>;
  delete_transcription: Command<{ id: string }, null>;
  /** Answers a damaged history file that was moved aside once, to the first caller; then null. */
  take_transcriptions_file_damage: Command<NoArgs, DamagedHistoryFile | null>;
  /**
   * Finished dictations whose record no `add_transcription` has saved yet, oldest first: a page that
   * was gone (its process died, or it was loading) missed their "hotkey-complete".
   */
  list_unsaved_dictations: Command<NoArgs, HotkeyCompletePayload[]>;
  /** The unsaved dictations that a quit would lose. */
  get_unsaved_dictations_file_state: Command<NoArgs, UnsavedDictationsFileState>;
  // key-value storage
  get_storage_item: Command<{ key: string }, string | null>;
  set_storage_item: Command<{ key: string; value: string }, null>;
  remove_storage_item: Command<{ key: string }, null>;
  // settings
  get_language: Command<NoArgs, string>;
  set_language: Command<{ language: string }, null>;
  set_selected_flavor: Command<{ flavor: string }, null>;
  /** A null prompt clears it. */
  set_custom_style_prompt: Command<{ prompt: string | null }, null>;
  get_auto_paste: Command<NoArgs, boolean>;
  set_auto_paste: Command<{ enabled: boolean }, null>;
  // hotkey
  get_hotkey: Command<NoArgs, string>;
  /** Answers "Hotkey set to TEXT". */
  set_hotkey: Command<{ app: null; hotkey: string }, string>;
  get_hotkey_registration: Command<NoArgs, HotkeyRegistration>;
  // models
  list_available_models: Command<NoArgs, ModelInfo[]>;
  get_model_status: Command<{ modelId: string }, ModelStatus>;
  /** Answers a line that names the model; progress arrives as "model:download-progress". */
  download_model: Command<{ modelId: string }, string>;
  delete_model: Command<{ modelId: string }, string>;
  check_models_downloaded: Command<NoArgs, ModelsDownloaded>;
  // language model
  get_llm_model: Command<NoArgs, string>;
  set_llm_model: Command<{ modelId: string }, null>;
  /** Rejects with the reason when the rewriting back end cannot run. */
  check_llm_backend_health: Command<NoArgs, null>;
  // permissions
  check_microphone_permission: Command<NoArgs, PermissionStatus>;
  request_microphone_permission: Command<NoArgs, PermissionStatus>;
  check_accessibility_permission: Command<NoArgs, boolean>;
  open_settings_pane: Command<{ pane: SettingsPane }, null>;
}

/** The shell's own commands that the pages call; a window's label defaults to the calling window. */
export interface ShellCommands {
  "plugin:window|hide": Command<{ label?: string }, null>;
  "plugin:window|show": Command<{ label?: string }, null>;
  "plugin:window|set_position": Command<{ label: string; x: number; y: number }, null>;
  "plugin:window|current_monitor": Command<{ label?: string }, Monitor | null>;
  "plugin:window|primary_monitor": Command<{ label?: string }, Monitor | null>;
  /** Never answered when it works: the process is replaced. */
  "plugin:process|restart": Command<NoArgs, null>;
  "plugin:clipboard-manager|write_text": Command<{ text: string }, null>;
  "plugin:clipboard-manager|read_text": Command<NoArgs, string>;
  "plugin:app|version": Command<NoArgs, string>;
  "plugin:opener|open_url": Command<{ url: string }, null>;
  "plugin:dialog|ask": Command<{ message: string; title?: string; kind?: DialogKind }, boolean>;
  "plugin:dialog|confirm": Command<{ message: string; title?: string; kind?: DialogKind }, boolean>;
  "plugin:dialog|message": Command<{ message: string; title?: string; kind?: DialogKind }, null>;
}

export type Commands = BackendCommands & ShellCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];
/** The argument list of a call: the arguments may be left out when every one is optional. */
export type CommandArgList<C extends CommandName> =
  Record<never, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// ---- events ---------------------------------------------------------------------------------------

/** The events the pages listen to, sent by the back end to every window. */
export interface BackendEvents {
  "hotkey-recording-started": null;
  "hotkey-processing": null;
  "hotkey-complete": HotkeyCompletePayload;
  /** A recording that an earlier run kept, transcribed at this start: for the history only. */
  "dictation-recovered": HotkeyCompletePayload;
  /** The error text. */
  "hotkey-error": string;
  /** The input level, 0 to 1. */
  "audio-level": number;
  "auto-paste-blocked": AutoPasteBlockedPayload;
  /** The whole confirmation link. */
  "deep-link-email-confirmed": string;
  "hotkey-registration-changed": HotkeyRegistration;
  "model:download-progress": DownloadProgressEvent;
  /** Sent when `add_transcription` moved a damaged history file aside. */
  "transcriptions-file-damaged": DamagedHistoryFile;
}

export type EventName = keyof BackendEvents;
export type EventPayload<E extends EventName> = BackendEvents[E];
