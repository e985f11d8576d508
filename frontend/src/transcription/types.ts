import type { StoredTranscription } from "../api/contract";

export type { AutoPasteBlockedPayload, HotkeyCompletePayload, StoredTranscription } from "../api/contract";

/** One dictation of the history; the main window holds `timestamp` as a date. */
export interface Transcription extends Omit<StoredTranscription, "timestamp"> {
  timestamp: Date;
}

/**
 * Dictations that wait to be saved to the history, and why the last save failed; `memoryOnly`, when
 * some of them could not be kept on disk either (a quit loses those): how many, and why.
 */
export interface SaveFailure {
  waiting: number;
  error: string;
  memoryOnly: { count: number; error: string } | null;
}

/** A style of the user's own: `description` is the prompt that replaces the built-in style's. */
export interface CustomStyle {
  id: string;
  name: string;
  description: string;
}

export const BUILT_IN_STYLE_IDS = ["raw", "basic", "professional"] as const;
