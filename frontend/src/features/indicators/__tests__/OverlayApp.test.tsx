import { act, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventName } from "../../../api/contract";
import { installFakeBridge } from "../../../testing/fakeBridge";
import type { FakeBridge } from "../../../testing/fakeBridge";
import { recordWebAnimations } from "../../../testing/webAnimations";
import OverlayApp from "../OverlayApp";
import { DICTATION_EVENTS } from "../dictationStatus";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  bridge = installFakeBridge({ "plugin:window|hide": () => null }, "overlay");
});

afterEach(() => {
  vi.useRealTimers();
});

async function mount() {
  const view = render(<OverlayApp />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return view;
}

// Payloads as the test writes them, some deliberately partial.
function fire(event: EventName, payload: unknown = null) {
  act(() => bridge.fire(event, payload as never));
}

const pillText = () => document.querySelector(".overlay-status-text")?.textContent ?? null;
const hideCalls = () => bridge.callsOf("plugin:window|hide").length;

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("OverlayApp", () => {
  it("subscribes to the five events in order and hides its window at start", async () => {
    await mount();
    expect(bridge.listenedEvents()).toEqual([...DICTATION_EVENTS]);
    expect(hideCalls()).toBeGreaterThan(0);
    expect(pillText()).toBeNull();
  });

  it.each<[string, Array<[EventName, unknown]>, string, string | null, number]>([
    ["success", [["hotkey-recording-started", null], ["hotkey-processing", null], ["hotkey-complete", { formatWarning: null }]], "Done!", "success", 1500],
    ["warning", [["hotkey-recording-started", null], ["hotkey-processing", null], ["hotkey-complete", { formatWarning: "model missing" }]], "Raw text copied", "warning", 2500],
    ["error while processing", [["hotkey-recording-started", null], ["hotkey-processing", null], ["hotkey-error", "No speech detected"]], "Error", "error", 1500],
  ])("a dictation ending in %s shows its result, then hides the window", async (_name, events, text, icon, delay) => {
    await mount();
    fire(events[0][0]);
    expect(pillText()).toBe("Recording...");
    expect(screen.getByTestId("waveform").children).toHaveLength(5);
    fire(events[1][0]);
    expect(pillText()).toBe("Processing...");
    expect(screen.getByTestId("spinner")).toBeInTheDocument();
    const hidesBefore = hideCalls();
    fire(events[2][0], events[2][1]);
    expect(pillText()).toBe(text);
    expect(screen.getByTestId("status-icon")).toHaveClass("status-icon", icon!);

    await advance(delay - 1);
    expect(hideCalls()).toBe(hidesBefore);
    await advance(1);
    expect(hideCalls()).toBe(hidesBefore + 1);
  });

  it("stays on recording and processing without a timer", async () => {
    await mount();
    fire("hotkey-recording-started");
    await advance(10_000);
    expect(pillText()).toBe("Recording...");
    fire("hotkey-processing");
    await advance(10_000);
    expect(pillText()).toBe("Processing...");
  });

  it("a new press during the result cancels the pending hide", async () => {
    await mount();
    fire("hotkey-complete", { formatWarning: null });
    await advance(1000);
    const hides = hideCalls();
    fire("hotkey-recording-started");
    await advance(5000);
    expect(pillText()).toBe("Recording...");
    expect(hideCalls()).toBe(hides);
  });

  it("draws the level and starts each recording with an empty meter", async () => {
    await mount();
    fire("hotkey-recording-started");
    fire("audio-level", 0.5);
    const active = () =>
      [...document.querySelectorAll(".waveform-dot")].map((dot) => dot.getAttribute("data-active"));
    expect(active()).toEqual(["true", "true", "true", "false", "false"]);
    expect(document.querySelectorAll(".dot-fill")[2].getAttribute("data-fill")).toBe("50");
    fire("hotkey-processing");
    fire("hotkey-recording-started");
    expect(active()).toEqual(["false", "false", "false", "false", "false"]);
  });

  it("logs a failed hide and keeps working", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle("plugin:window|hide", () => {
      throw new Error("not granted");
    });
    await mount();
    expect(errors).toHaveBeenCalledWith("[OverlayApp] Failed to hide overlay window:", "not granted");
    fire("hotkey-recording-started");
    expect(pillText()).toBe("Recording...");
  });

  it("keeps the other listeners when one registration fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const real = window.__TALVO__!.listen;
    window.__TALVO__!.listen = ((event: string, handler: never) =>
      event === "hotkey-processing" ? Promise.reject("refused") : real(event, handler)) as typeof real;
    await mount();
    expect(bridge.listenedEvents()).toEqual(["hotkey-recording-started", "hotkey-complete", "hotkey-error", "audio-level"]);
  });

  // The overlay's web process lives as long as the application: what the page starts for every
  // level of every dictation must not add up.
  it("starts no Web Animation while the levels of a recording stream in, dictation after dictation", async () => {
    vi.useRealTimers();
    MotionGlobalConfig.skipAnimations = false;
    const animations = recordWebAnimations();
    // A frame of the page, about the interval of the recorder's level events.
    const nextFrame = () => act(() => new Promise<void>((resolve) => window.setTimeout(resolve, 17)));
    try {
      render(<OverlayApp />);
      await nextFrame();
      let duringLevels = 0;
      for (let dictation = 0; dictation < 3; dictation += 1) {
        fire("hotkey-recording-started");
        await nextFrame();
        const before = animations.targets.length;
        for (let i = 1; i <= 30; i += 1) {
          fire("audio-level", (i % 10) / 10);
          await nextFrame();
        }
        duringLevels += animations.targets.length - before;
        fire("hotkey-processing");
        fire("hotkey-error", "No speech detected");
        await nextFrame();
      }
      expect(duringLevels).toBe(0);
    } finally {
      animations.restore();
      MotionGlobalConfig.skipAnimations = true;
    }
    // About a hundred real frames: on a loaded machine they take far longer than the default 5 s.
  }, 60_000);

  it("removes its listeners when torn down", async () => {
    const view = await mount();
    view.unmount();
    expect(bridge.listenedEvents()).toEqual([]);
  });
});
