import { act, fireEvent, render, screen, within } from "@testing-library/react";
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
vi.mock("../features/effects/AuroraBackground", () => ({ default: () => null }));

import App from "./App";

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

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
}

async function startSignedIn() {
  render(<App />);
  await settle();
  fake.current.emitAuth("INITIAL_SESSION", session());
  await settle();
}

async function openSettingsTab(tab: string) {
  fireEvent.click(screen.getByRole("button", { name: "Settings" }));
  await settle();
  fireEvent.click(screen.getByRole("button", { name: tab }));
}

describe("modal dialogs", () => {
  it.each<[string, string, () => Promise<void>]>([
    ["the permission dialog", ".permission-modal-overlay", async () => undefined],
    [
      "the delete confirmation",
      ".delete-confirm-overlay",
      async () => {
        fireEvent.click(within(screen.getByTestId("history-item-1")).getByRole("button", { expanded: false }));
        fireEvent.click(screen.getByRole("button", { name: "Delete" }));
      },
    ],
    ["the home page's hotkey dialog", "[data-testid=hotkey-modal-overlay]", async () => void fireEvent.click(screen.getByRole("button", { name: "Change" }))],
    [
      "the settings page's hotkey dialog",
      "[data-testid=hotkey-modal-overlay]",
      async () => {
        await openSettingsTab("General");
        fireEvent.click(screen.getByRole("button", { name: "Change" }));
      },
    ],
    [
      "the create-style dialog",
      "[data-testid=style-dialog-overlay]",
      async () => {
        await openSettingsTab("Custom Styles");
        fireEvent.click(screen.getByRole("button", { name: "+ Create Style" }));
      },
    ],
  ])("%s lies at the document's root, outside every page element", async (_name, overlay, open) => {
    await startSignedIn();
    expect(document.querySelector(".app-layout")).not.toBeNull();
    await open();
    await settle();
    const element = document.querySelector(overlay);
    expect(element).not.toBeNull();
    expect(element!.parentElement).toBe(document.body);
  });
});
