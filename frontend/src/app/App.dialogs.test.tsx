import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installAppBackend } from "../testing/appBackend";
import { createFakeSupabase, session } from "../testing/fakeSupabase";

// The real pages inside the real layout, whose cards carry transforms and backdrop filters.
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
const PATIENCE = { timeout: 10_000 };

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
  vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  fake.current = createFakeSupabase();
  fake.current.table.mockImplementation(async (req) =>
    req.single ? { data: { id: "user-1", onboarding_completed: true }, error: null } : { data: [], error: null },
  );
  installAppBackend({
    load_transcriptions: () => [
      { id: "1", timestamp: new Date().toISOString(), rawText: "a", formattedText: "Hello.", flavor: "basic", language: "en", modelId: "m" },
    ],
    get_auto_paste: () => false,
    check_microphone_permission: () => "denied",
    check_accessibility_permission: () => false,
    list_available_models: () => [],
    get_llm_model: () => "gemma-2-2b",
    "plugin:app|version": () => "0.1.56",
  });
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function startSignedIn() {
  render(<App />);
  await waitFor(() => expect(fake.current.subscriberCount()).toBeGreaterThan(0), PATIENCE);
  act(() => fake.current.emitAuth("INITIAL_SESSION", session()));
  await screen.findByTestId("history-item-1", undefined, PATIENCE);
}

async function openSettingsTab(tab: string) {
  fireEvent.click(screen.getByRole("button", { name: "Settings" }));
  fireEvent.click(await screen.findByRole("button", { name: tab }, PATIENCE));
}

describe("modal dialogs", () => {
  it.each<[string, string, () => Promise<void>]>([
    ["the permission dialog", ".permission-modal-overlay", async () => undefined],
    [
      "the delete confirmation",
      ".delete-confirm-overlay",
      async () => {
        fireEvent.click(within(screen.getByTestId("history-item-1")).getByRole("button", { expanded: false }));
        fireEvent.click(await screen.findByRole("button", { name: "Delete" }, PATIENCE));
      },
    ],
    ["the home page's hotkey dialog", "[data-testid=hotkey-modal-overlay]", async () => void fireEvent.click(screen.getByRole("button", { name: "Change" }))],
    [
      "the settings page's hotkey dialog",
      "[data-testid=hotkey-modal-overlay]",
      async () => {
        await openSettingsTab("General");
        fireEvent.click(await screen.findByRole("button", { name: "Change" }, PATIENCE));
      },
    ],
    [
      "the create-style dialog",
      "[data-testid=style-dialog-overlay]",
      async () => {
        await openSettingsTab("Custom Styles");
        fireEvent.click(await screen.findByRole("button", { name: "+ Create Style" }, PATIENCE));
      },
    ],
  ])("%s lies at the document's root, outside every page element", async (_name, overlay, open) => {
    await startSignedIn();
    expect(document.querySelector(".app-layout")).not.toBeNull();
    await open();
    const element = await waitFor(() => {
      const found = document.querySelector(overlay);
      expect(found).not.toBeNull();
      return found!;
    }, PATIENCE);
    expect(element.parentElement).toBe(document.body);
  });
});
