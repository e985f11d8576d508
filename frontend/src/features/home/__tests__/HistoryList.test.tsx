import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { useState } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import type { Transcription } from "../../../transcription/types";
import { installFakeBridge } from "../../../testing/fakeBridge";
import HomePage from "../HomePage";

// jsdom lays nothing out: every card is given a fixed height, the window a fixed size and the list
// a place at the page's top that moves up as the window scrolls, so that the list can work out
// which cards are in view.
const CARD_PX = 100;
const GAP_PX = 16;
const WINDOW_PX = 800;
const RECORDS = 1000;

const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
const boundingRect = Element.prototype.getBoundingClientRect;
beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: WINDOW_PX });
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const rect = boundingRect.call(this);
    return this.classList.contains("history-list") ? new DOMRect(rect.x, -window.scrollY, rect.width, rect.height) : rect;
  };
  // The list corrects the scroll position when measured cards differ from its estimate.
  window.scrollTo = vi.fn();
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("history-item") ? CARD_PX : 0;
    },
  });
});
afterAll(() => {
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", offsetHeight);
  Element.prototype.getBoundingClientRect = boundingRect;
  vi.unstubAllGlobals();
});

const history: Transcription[] = Array.from({ length: RECORDS }, (_, i) => ({
  id: `r${i}`,
  timestamp: new Date(Date.now() - (i + 1) * 60_000),
  rawText: `raw text r${i}`,
  formattedText: `Formatted text r${i}.`,
  flavor: "basic",
  language: "en",
  modelId: "gemma-2-2b",
}));

function setup() {
  installFakeBridge({
    check_models_downloaded: () => ({ whisperDownloaded: true, llmDownloaded: true }),
    check_llm_backend_health: () => null,
  });
  let add: (record: Transcription) => void = () => {};
  function Harness() {
    const [transcriptions, setTranscriptions] = useState(history);
    add = (record) => setTranscriptions((records) => [record, ...records]);
    return (
      <HomePage
        transcriptions={transcriptions}
        setTranscriptions={setTranscriptions}
        saveFailure={null}
        dismissSaveFailure={() => {}}
        customStyles={[]}
        selectedFlavor="basic"
        setSelectedFlavor={() => {}}
        configuredHotkey="Ctrl+Shift+K"
        setConfiguredHotkey={() => {}}
      />
    );
  }
  render(
    <MemoryRouter>
      <Harness />
    </MemoryRouter>,
  );
  return { add: (record: Transcription) => act(() => add(record)) };
}

const shownIds = () => screen.queryAllByTestId(/^history-item-/).map((row) => row.getAttribute("data-testid")!.slice(13));
const shownIndexes = () => shownIds().map((id) => Number(id.slice(1)));

function scrollWindowTo(y: number) {
  Object.defineProperty(window, "scrollY", { configurable: true, value: y });
  act(() => void window.dispatchEvent(new Event("scroll")));
}

/**
 * Whether the list is about as tall as the whole history would be (cards not yet measured count
 * at an estimate): the space above and below the rendered cards plus the cards and their gaps.
 */
function keepsFullHeight() {
  const list = document.querySelector<HTMLElement>(".history-list")!;
  const cards = list.querySelectorAll(".history-item").length;
  const height = parseFloat(list.style.paddingTop) + cards * CARD_PX + (cards - 1) * GAP_PX + parseFloat(list.style.paddingBottom);
  const full = RECORDS * CARD_PX + (RECORDS - 1) * GAP_PX;
  return Math.abs(height - full) < 0.05 * full;
}

describe("HomePage with a long history", () => {
  it("keeps only the cards in view and a few around them, and brings later ones in as the window scrolls", async () => {
    scrollWindowTo(0);
    setup();
    await act(async () => {});
    expect(screen.getByTestId("history-count")).toHaveTextContent(`${RECORDS} / ${RECORDS}`);
    const atTop = shownIndexes();
    expect(atTop[0]).toBe(0);
    expect(atTop.length).toBeLessThan(30);
    // The space around the cards keeps the page as tall as the whole history.
    expect(keepsFullHeight()).toBe(true);

    // Cards above the first ones shown count at an estimate, so the exact first card may differ.
    scrollWindowTo(600 * (CARD_PX + GAP_PX));
    await waitFor(() => expect(Math.min(...shownIndexes())).toBeGreaterThan(550));
    const further = shownIndexes();
    expect(further.length).toBeLessThan(30);
    expect(further).toEqual([...further].sort((a, b) => a - b));
    expect(keepsFullHeight()).toBe(true);

    scrollWindowTo(RECORDS * (CARD_PX + GAP_PX));
    await waitFor(() => expect(shownIndexes()).toContain(RECORDS - 1));
  });

  it("finds a record far down the list by search and shows it alone", async () => {
    scrollWindowTo(0);
    setup();
    await act(async () => {});
    expect(shownIds()).not.toContain("r900");
    fireEvent.change(screen.getByPlaceholderText("Search transcriptions..."), { target: { value: "text r900." } });
    expect(screen.getByTestId("history-count")).toHaveTextContent(`1 / ${RECORDS}`);
    await waitFor(() => expect(shownIds()).toEqual(["r900"]));
  });

  it("slides in a dictation that arrives in view, but not one first seen by scrolling back to it", async () => {
    MotionGlobalConfig.skipAnimations = false;
    try {
      // A card that slides in starts transparent.
      const starting = (id: string) => Number(screen.getByTestId(`history-item-${id}`).style.opacity || "1") < 0.5;
      scrollWindowTo(0);
      const { add } = setup();
      await act(async () => {});
      expect(starting("r0")).toBe(false);

      add({ ...history[0], id: "in-view" });
      expect(starting("in-view")).toBe(true);

      scrollWindowTo(300 * (CARD_PX + GAP_PX));
      await waitFor(() => expect(shownIds()).not.toContain("in-view"));
      add({ ...history[0], id: "out-of-view" });
      scrollWindowTo(0);
      expect(shownIds()).toContain("out-of-view");
      expect(starting("out-of-view")).toBe(false);
    } finally {
      MotionGlobalConfig.skipAnimations = true;
    }
  });
});
