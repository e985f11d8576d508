import type { HotkeyCompletePayload } from "../../transcription/types";

/** What a dictation pill shows; "hidden" when no dictation is under way. */
export type OverlayState = "hidden" | "recording" | "processing" | "success" | "warning" | "error";

/** States shared by the overlay window's pill and the main window's pill. */
export type IndicatorStatus = OverlayState;

/** Back-end events the pills follow, in the order the overlay page subscribes to them. */
export const DICTATION_EVENTS = [
  "hotkey-recording-started",
  "hotkey-processing",
  "hotkey-complete",
  "hotkey-error",
  "audio-level",
] as const;

export type DictationEventName = (typeof DICTATION_EVENTS)[number];

/**
 * The status a pill moves to when a dictation event arrives; any state can move to any of
 * these (a new press during the result display starts over). Returns null for events that
 * do not change the status ("audio-level").
 */
export function statusForEvent(event: string, payload?: unknown): IndicatorStatus | null {
  switch (event) {
    case "hotkey-recording-started":
      return "recording";
    case "hotkey-processing":
      return "processing";
    case "hotkey-complete":
      return completionStatus(payload);
    case "hotkey-error":
      return "error";
    default:
      return null;
  }
}

/** A completed dictation whose rewrite failed carries the rewrite's error in formatWarning. */
export function completionStatus(payload: unknown): "success" | "warning" {
  const warning = (payload as Partial<HotkeyCompletePayload> | null | undefined)?.formatWarning;
  return typeof warning === "string" && warning.length > 0 ? "warning" : "success";
}

/** How long a result stays on screen before the pill hides; null while the dictation runs. */
export function autoHideDelay(status: IndicatorStatus): number | null {
  switch (status) {
    case "success":
    case "error":
      return 1500;
    case "warning":
      return 2500;
    default:
      return null;
  }
}
