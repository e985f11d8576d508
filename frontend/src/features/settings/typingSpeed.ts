import { DEFAULT_WPM } from "../../transcription/wordCounts";

export const MIN_WPM = 10;
export const MAX_WPM = 200;

/**
 * The typing-speed field's text when it loses focus: read like parseInt (leading blanks and a
 * sign allowed, digits up to the first other character), 40 for nothing or 0, then kept within
 * 10 to 200.
 */
export function normaliseTypingSpeed(text: string): number {
  const parsed = Number.parseInt(text, 10);
  const value = Number.isNaN(parsed) || parsed === 0 ? DEFAULT_WPM : parsed;
  return Math.min(MAX_WPM, Math.max(MIN_WPM, value));
}
