// Word counts of dictations and the typing time they stand for.
import { TYPING_SPEED_KEY } from "../api/storage";
import { readStored, typingSpeedSchema } from "../lib/storedValues";
import type { HistoryRecord } from "./historyModel";

export const DEFAULT_WPM = 40;

/** Number of white-space separated words; 0 for an empty or blank text. */
export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export function totalWords(records: HistoryRecord[]): number {
  return records.reduce((sum, record) => sum + countWords(record.formattedText), 0);
}

/**
 * Hours that typing the history would have taken, to one decimal place (halves round up).
 * Computed as one division so that exact halves such as 1.25 are not blurred by a chain of
 * floating-point steps.
 */
export function hoursSaved(records: HistoryRecord[], wordsPerMinute = DEFAULT_WPM): number {
  return Math.round((totalWords(records) * 10) / (wordsPerMinute * 60)) / 10;
}

/** The stored typing speed, or 40 when nothing (or an empty text) is stored or the value does not fit. */
export function readTypingSpeed(stored: string | null | undefined): number {
  return readStored(TYPING_SPEED_KEY, stored || null, typingSpeedSchema) ?? DEFAULT_WPM;
}
