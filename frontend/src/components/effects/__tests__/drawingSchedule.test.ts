import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type DrawingSchedule, FRAMES_PER_SECOND, startDrawingSchedule, UNFOCUSED_GRACE_MS } from "../drawingSchedule";

const FRAME_MS = 1000 / FRAMES_PER_SECOND;

let visibility: DocumentVisibilityState = "visible";
let focused = true;
let schedule: DrawingSchedule | undefined;
const clocks: number[] = [];

function start() {
  schedule = startDrawingSchedule({ draw: (clock) => clocks.push(clock) });
}
function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}
function setFocus(has: boolean) {
  focused = has;
  window.dispatchEvent(new Event(has ? "focus" : "blur"));
}
/** Frames drawn while `ms` pass. */
function framesDuring(ms: number) {
  const before = clocks.length;
  vi.advanceTimersByTime(ms);
  return clocks.length - before;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  visibility = "visible";
  focused = true;
  clocks.length = 0;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});

afterEach(() => {
  schedule?.stop();
  schedule = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("drawingSchedule", () => {
  it("draws a limited number of frames a second while shown and focused, on a clock in milliseconds", () => {
    start();
    expect(framesDuring(10_000)).toBe(10 * FRAMES_PER_SECOND);
    expect(clocks.at(-1)).toBe(10_000);
    expect(clocks[1] - clocks[0]).toBe(FRAME_MS);
  });

  it("keeps drawing for a few seconds after the focus goes, then stops until it comes back", () => {
    start();
    vi.advanceTimersByTime(1000);
    setFocus(false);
    expect(framesDuring(UNFOCUSED_GRACE_MS - FRAME_MS)).toBeGreaterThan(FRAMES_PER_SECOND);
    vi.advanceTimersByTime(FRAME_MS);
    const frozenAt = clocks.at(-1)!;
    expect(framesDuring(60_000)).toBe(0);
    // Focus back: at once, and from where it stopped rather than a minute later.
    setFocus(true);
    expect(clocks.at(-1)! - frozenAt).toBeLessThanOrEqual(FRAME_MS);
    expect(framesDuring(1000)).toBe(FRAMES_PER_SECOND);
  });

  it("stops at once while the page is hidden (window hidden or minimised), also when focused", () => {
    start();
    vi.advanceTimersByTime(500);
    setVisibility("hidden");
    expect(framesDuring(30_000)).toBe(0);
    const before = clocks.length;
    setVisibility("visible");
    expect(clocks.length).toBe(before + 1);
    expect(framesDuring(1000)).toBe(FRAMES_PER_SECOND);
  });

  it("a focus that came and went within the grace time does not stop it", () => {
    start();
    setFocus(false);
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS - 500);
    setFocus(true);
    setFocus(false);
    expect(framesDuring(UNFOCUSED_GRACE_MS - FRAME_MS)).toBeGreaterThan(FRAMES_PER_SECOND);
  });

  it("starting without the focus draws only for the grace time", () => {
    focused = false;
    start();
    vi.advanceTimersByTime(UNFOCUSED_GRACE_MS);
    expect(framesDuring(10_000)).toBe(0);
  });

  it("redraws once on request while paused, and does nothing more once stopped", () => {
    start();
    setVisibility("hidden");
    const count = clocks.length;
    schedule!.redraw();
    expect(clocks.length).toBe(count + 1);
    schedule!.stop();
    setVisibility("visible");
    setFocus(true);
    expect(framesDuring(10_000)).toBe(0);
  });
});
