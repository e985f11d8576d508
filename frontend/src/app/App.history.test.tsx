import { act, render, screen, within } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { HotkeyCompletePayload } from "../api/contract";
import { installAppBackend } from "../testing/appBackend";
import type { FakeBridge } from "../testing/fakeBridge";
import { createFakeSupabase, session } from "../testing/fakeSupabase";

// The real home page: what the history list and its notices show of the saves.
const fake = vi.hoisted(() => ({ current: undefined as unknown as ReturnType<typeof import("../testing/fakeSupabase").createFakeSupabase> }));
vi.mock("../lib/supabase", () => ({
  get supabase() {
    return fake.current.client;
  },
}));
vi.mock("../components/effects/AuroraBackground", () => ({ default: () => null }));

import App from "./App";
import i18n from "../i18n";

// The real pages take a while to render on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let bridge: FakeBridge;

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake.current = createFakeSupabase();
  fake.current.table.mockImplementation(async (req) =>
    req.single ? { data: { id: "user-1", onboarding_completed: true }, error: null } : { data: [], error: null },
  );
  bridge = installAppBackend({
    load_transcriptions: () => [
      { id: "1", timestamp: new Date().toISOString(), rawText: "older", formattedText: "Older text.", flavor: "basic", language: "en", modelId: "m" },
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

function finished(id: string, text: string): HotkeyCompletePayload {
  return {
    flavor: "basic",
    formatWarning: null,
    formattedText: text,
    id,
    language: "en",
    modelId: "m",
    rawText: text.toLowerCase(),
    timestamp: new Date().toISOString().replace("Z", "+00:00"),
  };
}

const shownTexts = () => screen.queryAllByText(/text\.$/).map((element) => element.textContent);

describe("the history of a page that starts", () => {
  it("adds the dictations that the back end holds unsaved, once each, also when their held event comes too", async () => {
    const early = finished("2", "Early text.");
    const late = finished("3", "Late text.");
    bridge.handle("list_unsaved_dictations", () => [early, late]);
    await startSignedIn();
    // The event of one of them was held for this page while it was loading.
    act(() => bridge.fire("hotkey-complete", late));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(bridge.callsOf("add_transcription").map((call) => call.transcription.id).sort()).toEqual(["2", "3"]);
    expect(shownTexts()).toEqual(["Late text.", "Early text.", "Older text."]);
  });
});

describe("a dictation that could not be saved", () => {
  const FULL_DISK = "Failed to write transcriptions file: No space left on device";

  it.each([
    ["en", "A dictation was not saved to the history", `Its text is still on the clipboard. ${FULL_DISK}`],
    ["es", "Un dictado no se guardó en el historial", `Su texto sigue en el portapapeles. ${FULL_DISK}`],
  ])("is told on the home page in %s and does not stay in the list", async (language, title, text) => {
    bridge.storage.set("talvo_language", language);
    bridge.handle("add_transcription", () => {
      throw new Error(FULL_DISK);
    });
    await startSignedIn();
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => bridge.fire("hotkey-complete", finished("2", "Lost text.")));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    const notice = screen.getByRole("alert");
    expect(within(notice).getByText(title)).toBeInTheDocument();
    expect(within(notice).getByText(text)).toBeInTheDocument();
    expect(shownTexts()).toEqual(["Older text."]);

    // The next dictation that is saved shows; the notice stays until dismissed.
    bridge.handle("add_transcription", () => null);
    act(() => bridge.fire("hotkey-complete", finished("3", "Saved text.")));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(shownTexts()).toEqual(["Saved text.", "Older text."]);
    act(() => within(screen.getByRole("alert")).getByRole("button").click());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
