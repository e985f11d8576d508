import { act, render } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../../i18n";
import type { HotkeyOverlayProps } from "../HotkeyOverlay";
import type { OverlayState } from "../dictationStatus";
import HotkeyOverlay from "../HotkeyOverlay";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});

afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage("en");
});

const CUSTOM = [{ id: "1700000000000", name: "Pirate", description: "Talk like a pirate" }];

function setup(initial: Partial<HotkeyOverlayProps> = {}) {
  const onHide = vi.fn();
  let props: HotkeyOverlayProps = {
    state: "hidden",
    selectedStyle: "basic",
    audioLevel: 0,
    customStyles: CUSTOM,
    onHide,
    ...initial,
  };
  const view = render(<HotkeyOverlay {...props} />);
  const update = (changes: Partial<HotkeyOverlayProps>) => {
    props = { ...props, ...changes };
    view.rerender(<HotkeyOverlay {...props} />);
  };
  return { onHide, update };
}

const text = () => document.querySelector(".overlay-status-text")?.textContent ?? null;
const label = () => document.querySelector(".overlay-style-label")?.textContent ?? null;

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("HotkeyOverlay", () => {
  it.each<[OverlayState, string, string, string]>([
    ["recording", "Recording...", "Grabando...", ".waveform-bars"],
    ["processing", "Processing...", "Procesando...", ".processing-spinner"],
    ["success", "Copied to clipboard", "Copiado al portapapeles", ".status-icon.success"],
    ["warning", "Copied raw text (style unavailable)", "Texto sin formato copiado (estilo no disponible)", ".status-icon.warning"],
    ["error", "Failed", "Error", ".status-icon.error"],
  ])("%s shows its text in both languages", async (state, english, spanish, selector) => {
    const { update } = setup();
    update({ state });
    expect(text()).toBe(english);
    expect(document.querySelector(selector)).not.toBeNull();
    await act(async () => {
      await i18n.changeLanguage("es-ES");
    });
    update({ state });
    expect(text()).toBe(spanish);
  });

  it("draws nothing while hidden", () => {
    setup();
    expect(document.querySelector(".hotkey-overlay")).toBeNull();
  });

  it.each([
    ["professional", "en", "Professional"],
    ["professional", "es", "Profesional"],
    ["raw", "en", "Raw"],
    ["1700000000000", "en", "Pirate"],
    ["deleted-style", "en", "deleted-style"],
  ])("style %s in %s is labelled %s for 1.2 s", async (style, language, expected) => {
    await act(async () => {
      await i18n.changeLanguage(language);
    });
    const { update } = setup({ selectedStyle: style });
    update({ state: "recording" });
    expect(label()).toBe(expected);
    await advance(1199);
    expect(label()).toBe(expected);
    await advance(1);
    await advance(400);
    expect(label()).toBeNull();
  });

  it.each<[OverlayState, number]>([
    ["success", 1500],
    ["error", 1500],
    ["warning", 2500],
  ])("%s calls onHide after %s ms", async (state, delay) => {
    const { onHide, update } = setup();
    update({ state: "processing" });
    update({ state });
    await advance(delay - 1);
    expect(onHide).not.toHaveBeenCalled();
    await advance(1);
    expect(onHide).toHaveBeenCalledTimes(1);
  });

  it("a press during the result display cancels the pending hide", async () => {
    const { onHide, update } = setup();
    update({ state: "success" });
    await advance(1000);
    update({ state: "recording" });
    await advance(5000);
    expect(onHide).not.toHaveBeenCalled();
    expect(text()).toBe("Recording...");
  });

  it("meters the level over seven dots", () => {
    const { update } = setup();
    update({ state: "recording", audioLevel: 1 });
    const dots = document.querySelectorAll(".waveform-dot");
    expect(dots).toHaveLength(7);
    expect([...dots].every((dot) => dot.getAttribute("data-active") === "true")).toBe(true);
  });
});
