import { act, render, screen, within } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { HotkeyCompletePayload, StoredTranscription } from "../api/contract";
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

// Dictation times in minutes after this moment, so that each test says in which order they were made.
const START = Date.parse("2026-03-15T10:00:00Z");
const at = (minute: number) => new Date(START + minute * 60_000).toISOString();

/** The dictation of that minute (its id is the minute) as the history file holds it. */
const stored = (minute: number): StoredTranscription => ({
  id: String(minute),
  timestamp: at(minute),
  rawText: `minute ${minute} text`,
  formattedText: `Minute ${minute} text.`,
  flavor: "basic",
  language: "en",
  modelId: "m",
});

/** The same dictation as "hotkey-complete" carries it. */
const made = (minute: number): HotkeyCompletePayload => ({
  ...stored(minute),
  timestamp: at(minute).replace("Z", "+00:00"),
  formatWarning: null,
});

/**
 * The back end's side of the history: it keeps every finished dictation until a record with its
 * id is added, lists those oldest first, and fails every addition while the disk is full. It also
 * writes the dictations it keeps to its own file, whole on every change; while that file cannot be
 * written, the dictations kept since its last write are held in memory only.
 */
function historyBackEnd() {
  const unsaved: { payload: HotkeyCompletePayload; onDisk: boolean }[] = [];
  let failure: string | null = null;
  let fileFailure: string | null = null;
  let fileError: string | null = null;
  const writeFile = () => {
    fileError = fileFailure;
    if (!fileFailure) for (const kept of unsaved) kept.onDisk = true;
  };
  const keep = (payload: HotkeyCompletePayload) => {
    unsaved.push({ payload, onDisk: false });
    writeFile();
  };
  bridge.handle("list_unsaved_dictations", () => unsaved.map((kept) => kept.payload));
  bridge.handle("get_unsaved_dictations_file_state", () => ({
    memoryOnly: unsaved.filter((kept) => !kept.onDisk).map((kept) => kept.payload.id),
    error: fileError,
  }));
  bridge.handle("add_transcription", ({ transcription }) => {
    if (failure) throw new Error(failure);
    const index = unsaved.findIndex((kept) => kept.payload.id === transcription.id);
    if (index >= 0) {
      unsaved.splice(index, 1);
      writeFile();
    }
    return null;
  });
  return {
    /** A dictation that finished before the page started. */
    held: keep,
    /** A dictation that finishes now: kept, then announced. */
    finish: async (payload: HotkeyCompletePayload) => {
      keep(payload);
      act(() => bridge.fire("hotkey-complete", payload));
      await act(async () => vi.advanceTimersByTimeAsync(10));
    },
    diskFull: (error: string | null) => {
      failure = error;
    },
    /** The back end's own file cannot be written (error) or can again (null). */
    fileUnwritable: (error: string | null) => {
      fileFailure = error;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake.current = createFakeSupabase();
  fake.current.table.mockImplementation(async (req) =>
    req.single ? { data: { id: "user-1", onboarding_completed: true }, error: null } : { data: [], error: null },
  );
  bridge = installAppBackend({ load_transcriptions: () => [stored(0)] });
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

const shownTexts = () => screen.queryAllByText(/text\.$/).map((element) => element.textContent);
const textsOf = (...minutes: number[]) => minutes.map((minute) => `Minute ${minute} text.`);
const addedIds = () => bridge.callsOf("add_transcription").map((call) => call.transcription.id);

const FULL_DISK = "Failed to write transcriptions file: No space left on device";

describe("the history of a page that starts", () => {
  it("adds the dictations that the back end holds unsaved, once each, also when their held event comes too", async () => {
    bridge.handle("list_unsaved_dictations", () => [made(2), made(3)]);
    await startSignedIn();
    // The event of one of them was held for this page while it was loading.
    act(() => bridge.fire("hotkey-complete", made(3)));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(addedIds().sort()).toEqual(["2", "3"]);
    expect(shownTexts()).toEqual(textsOf(3, 2, 0));
  });

  it("does not save a dictation again while its save is under way", async () => {
    let answer: (value: null) => void = () => undefined;
    bridge.handle("list_unsaved_dictations", () => [made(2)]);
    bridge.handle("add_transcription", () => new Promise<null>((resolve) => (answer = resolve)));
    await startSignedIn();
    act(() => bridge.fire("hotkey-complete", made(2)));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    await act(async () => answer(null));
    expect(addedIds()).toEqual(["2"]);
    expect(shownTexts()).toEqual(textsOf(2, 0));
  });

  it("shows the dictations in the order they were made, whichever way each arrives", async () => {
    let answerLoad: (records: StoredTranscription[]) => void = () => undefined;
    bridge.handle("load_transcriptions", () => new Promise((resolve) => (answerLoad = resolve)));
    const backEnd = historyBackEnd();
    backEnd.held(made(20));
    await startSignedIn();
    // Made at 10:30 and announced while the page still waits for the history file (10:00, 10:40).
    await backEnd.finish(made(30));
    await act(async () => answerLoad([stored(40), stored(0)]));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(shownTexts()).toEqual(textsOf(40, 30, 20, 0));
    // One made at 10:10 that could not be saved at first, saved after the one of 10:50.
    backEnd.diskFull(FULL_DISK);
    await backEnd.finish(made(10));
    backEnd.diskFull(null);
    await backEnd.finish(made(50));
    expect(shownTexts()).toEqual(textsOf(50, 40, 30, 20, 10, 0));
  });
});

describe("dictations that could not be saved", () => {
  it.each([
    [
      "en",
      ["1 dictation waits to be saved to the history", "2 dictations wait to be saved to the history"],
      `Talvo tries again after the next dictation it saves and when it starts again. Only the last dictation's text is on the clipboard. ${FULL_DISK}`,
    ],
    [
      "es",
      ["1 dictado espera a guardarse en el historial", "2 dictados esperan a guardarse en el historial"],
      `Talvo lo intenta de nuevo tras el próximo dictado que guarde y cuando vuelva a iniciarse. Solo el texto del último dictado está en el portapapeles. ${FULL_DISK}`,
    ],
  ])("are counted on the home page in %s until dismissed, and leave the list", async (language, titles, text) => {
    bridge.storage.set("talvo_language", language);
    const backEnd = historyBackEnd();
    backEnd.diskFull(FULL_DISK);
    await startSignedIn();
    expect(screen.queryByRole("alert")).toBeNull();
    for (const [index, minute] of [1, 2].entries()) {
      await backEnd.finish(made(minute));
      const notice = screen.getByRole("alert");
      expect(within(notice).getByText(titles[index])).toBeInTheDocument();
      expect(within(notice).getByText(text)).toBeInTheDocument();
    }
    expect(shownTexts()).toEqual(textsOf(0));

    // Dismissed, it stays away until another save fails; it counts every dictation that waits.
    act(() => within(screen.getByRole("alert")).getByRole("button").click());
    expect(screen.queryByRole("alert")).toBeNull();
    await backEnd.finish(made(3));
    expect(within(screen.getByRole("alert")).getByText(new RegExp(`^3 `))).toBeInTheDocument();
  });

  it.each([
    ["while the page runs", false],
    ["before the page started", true],
  ])("made %s are saved again, oldest first, after the next save that succeeds", async (_when, heldAtStart) => {
    const backEnd = historyBackEnd();
    backEnd.diskFull(FULL_DISK);
    if (heldAtStart) [made(1), made(2)].forEach(backEnd.held);
    await startSignedIn();
    if (!heldAtStart) for (const minute of [1, 2]) await backEnd.finish(made(minute));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    const failedAdds = addedIds();

    backEnd.diskFull(null);
    await backEnd.finish(made(3));
    expect(addedIds().slice(failedAdds.length)).toEqual(["3", "1", "2"]);
    expect(shownTexts()).toEqual(textsOf(3, 2, 1, 0));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  const FILE_FAILED = "Failed to create the temporary file: Read-only file system";
  const SAVE_TEXT = "Talvo tries again after the next dictation it saves and when it starts again. Only the last dictation's text is on the clipboard.";
  const lost = (sentence: string) => `${SAVE_TEXT} ${sentence} ${FULL_DISK}`;

  it.each([
    ["all kept on disk", [], [1, 2], false, `${SAVE_TEXT} ${FULL_DISK}`],
    ["the only one in memory", [1], [], false, lost(`It could not be kept on disk either (${FILE_FAILED}) and is lost if Talvo quits before it is saved.`)],
    ["one of two in memory", [2], [1], false, lost(`1 of them could not be kept on disk either (${FILE_FAILED}) and is lost if Talvo quits before it is saved.`)],
    ["two of three in memory", [2, 3], [1], false, lost(`2 of them could not be kept on disk either (${FILE_FAILED}) and are lost if Talvo quits before they are saved.`)],
    ["both in memory, held at the page's start", [1, 2], [], true, lost(`They could not be kept on disk either (${FILE_FAILED}) and are lost if Talvo quits before they are saved.`)],
  ])("say on the home page which ones a quit loses: %s", async (_case, inMemory, onDisk, heldAtStart, text) => {
    const backEnd = historyBackEnd();
    backEnd.diskFull(FULL_DISK);
    // Made in the order of their minutes, each while the back end's file fails or not.
    const makeAll = async () => {
      for (const minute of [...inMemory, ...onDisk].sort((a, b) => a - b)) {
        backEnd.fileUnwritable(inMemory.includes(minute) ? FILE_FAILED : null);
        if (heldAtStart) backEnd.held(made(minute));
        else await backEnd.finish(made(minute));
      }
    };
    if (heldAtStart) await makeAll();
    await startSignedIn();
    if (!heldAtStart) await makeAll();
    expect(within(screen.getByRole("alert")).getByText(text)).toBeInTheDocument();

    // Once the file is written again, the next failed save no longer speaks of a loss.
    backEnd.fileUnwritable(null);
    await backEnd.finish(made(9));
    expect(within(screen.getByRole("alert")).getByText(`${SAVE_TEXT} ${FULL_DISK}`)).toBeInTheDocument();
  });
});
