import { act, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { installAppBackend } from "../testing/appBackend";
import type { FakeBridge } from "../testing/fakeBridge";
import { createFakeSupabase, session } from "../testing/fakeSupabase";

// The real pages, so that a damaged value reaches every component that reads it.
const fake = vi.hoisted(() => ({ current: undefined as unknown as ReturnType<typeof import("../testing/fakeSupabase").createFakeSupabase> }));
vi.mock("../lib/supabase", () => ({
  get supabase() {
    return fake.current.client;
  },
}));
vi.mock("../components/effects/AuroraBackground", () => ({ default: () => null }));

import App from "./App";

// The real pages take a while to render on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
import i18n from "../i18n";

let bridge: FakeBridge;
let warnings: MockInstance<typeof console.warn>;

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  fake.current = createFakeSupabase();
  fake.current.table.mockImplementation(async (req) =>
    req.single ? { data: { id: "user-1", onboarding_completed: true }, error: null } : { data: [], error: null },
  );
  bridge = installAppBackend({
    load_transcriptions: () => [
      { id: "1", timestamp: new Date().toISOString(), rawText: "a", formattedText: Array(2400).fill("w").join(" "), flavor: "basic", language: "en", modelId: "m" },
    ],
  });
  window.history.replaceState(null, "", "/");
});

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

async function startSignedIn() {
  render(<App />);
  await act(async () => vi.advanceTimersByTimeAsync(0));
  fake.current.emitAuth("INITIAL_SESSION", session());
  await act(async () => vi.advanceTimersByTimeAsync(10));
}

const dropped = () => warnings.mock.calls.filter((c) => String(c[0]).startsWith("[Storage] Dropping"));
const pirate = { id: "p", name: "Pirate", description: "Arr" };

describe("stored values that the pages did not write", () => {
  it.each<[string, string, string, string | null]>([
    // key, stored text, what the window keeps of it (custom styles: the list written back)
    ["talvo_custom_styles", "[null]", "[]", null],
    ["talvo_custom_styles", '[null, 5, "x", {"id":"q","name":"No text"}, {"id":"p","name":"Pirate","description":"Arr"}]', JSON.stringify([pirate]), null],
    ["talvo_custom_styles", '{"id":"p","name":"Pirate","description":"Arr"}', "[]", null],
    ["talvo_custom_styles", "null", "[]", null],
    ["talvo_custom_styles", '[{"id":1,"name":"One","description":""}]', "[]", null],
    ["talvo_language", "fr", "fr", "en"],
    ["talvo_language", '{"lang":"es"}', '{"lang":"es"}', "en"],
    ["talvo_wpm_speed", "-5", "-5", null],
    ["talvo_wpm_speed", "250", "250", null],
    ["talvo_wpm_speed", "12.5", "12.5", null],
    ["talvo_wpm_speed", "ab", "ab", null],
  ])("%s = %s is dropped with a warning and the window renders", async (key, stored, kept, language) => {
    bridge.storage.set(key, stored);
    await startSignedIn();
    expect(screen.getByRole("heading", { level: 2, name: "History" })).toBeInTheDocument();
    expect(dropped()).not.toEqual([]);
    expect(bridge.storage.get(key)).toBe(kept);
    if (language) {
      expect(i18n.language).toBe(language);
      expect(bridge.callsOf("set_language")).toEqual([]);
    }
    // 2400 words at the default 40 words per minute: one hour.
    expect(screen.getByTestId("time-saved")).toHaveTextContent("1 hrs");
  });

  it("keeps the values that fit, without a warning", async () => {
    bridge.storage.set("talvo_custom_styles", JSON.stringify([pirate]));
    bridge.storage.set("talvo_language", "es-ES");
    bridge.storage.set("talvo_wpm_speed", "80");
    await startSignedIn();
    expect(dropped()).toEqual([]);
    expect(i18n.language).toBe("es-ES");
    expect(bridge.callsOf("set_storage_item")).toEqual([]);
    expect(screen.getByTestId("time-saved")).toHaveTextContent("0.5 hrs");
  });
});
