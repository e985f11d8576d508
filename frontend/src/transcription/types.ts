/** One dictation of the history; the main window holds `timestamp` as a date. */
export interface Transcription {
  id: string;
  timestamp: Date;
  rawText: string;
  formattedText: string;
  flavor: string;
  language: string;
  modelId: string;
}

/** A history record as the back end stores and returns it (time as text). */
export interface StoredTranscription extends Omit<Transcription, "timestamp"> {
  timestamp: string;
}

/** Payload of "hotkey-complete": every key is always present. */
export interface HotkeyCompletePayload {
  flavor: string;
  formatWarning: string | null;
  formattedText: string;
  id: string;
  language: string;
  modelId: string;
  rawText: string;
  timestamp: string;
}

export interface AutoPasteBlockedPayload {
  reason: string;
  executablePath: string | null;
}

/** A style of the user's own: `description` is the prompt that replaces the built-in style's. */
export interface CustomStyle {
  id: string;
  name: string;
  description: string;
}

export const BUILT_IN_STYLE_IDS = ["raw", "basic", "professional"] as const;
