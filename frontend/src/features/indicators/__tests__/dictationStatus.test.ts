import { describe, expect, it } from "vitest";
import { autoHideDelay, completionStatus, statusForEvent } from "../dictationStatus";
import type { IndicatorStatus } from "../dictationStatus";

describe("statusForEvent", () => {
  it.each<[string, unknown, IndicatorStatus | null]>([
    ["hotkey-recording-started", undefined, "recording"],
    ["hotkey-processing", undefined, "processing"],
    ["hotkey-complete", { formatWarning: null }, "success"],
    ["hotkey-complete", { formatWarning: "" }, "success"],
    ["hotkey-complete", { formatWarning: "Model not loaded" }, "warning"],
    ["hotkey-complete", undefined, "success"],
    ["hotkey-error", "No speech detected", "error"],
    ["audio-level", 0.4, null],
    ["model:download-progress", {}, null],
  ])("%s with %j moves to %s", (event, payload, expected) => {
    expect(statusForEvent(event, payload)).toBe(expected);
  });

  it("treats a non-text warning as success", () => {
    expect(completionStatus({ formatWarning: 42 })).toBe("success");
  });
});

describe("autoHideDelay", () => {
  it.each<[IndicatorStatus, number | null]>([
    ["success", 1500],
    ["error", 1500],
    ["warning", 2500],
    ["recording", null],
    ["processing", null],
    ["hidden", null],
  ])("%s hides after %s ms", (status, delay) => {
    expect(autoHideDelay(status)).toBe(delay);
  });
});
