import { act, fireEvent, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installAppBackend } from "../testing/appBackend";
import { createFakeSupabase, session } from "../testing/fakeSupabase";

// The onboarding flow, the sign-in page and the account context are the real ones: these tests
// follow a new user through the window, where the pages meet App's route switching.
const fake = vi.hoisted(() => ({ current: undefined as unknown as ReturnType<typeof import("../testing/fakeSupabase").createFakeSupabase> }));
vi.mock("../lib/supabase", () => ({
  get supabase() {
    return fake.current.client;
  },
}));
vi.mock("../components/effects/AuroraBackground", () => ({ default: () => null }));
vi.mock("../features/home/HomePage", () => ({ default: () => <div data-testid="home" /> }));
vi.mock("../features/indicators/HotkeyOverlay", () => ({ default: () => null }));
vi.mock("../features/permissions/PermissionSetupModal", () => ({ default: () => null }));

import App from "./App";

// The real pages take a while to render on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

/** The account service's one profile row, which the fake client reads and updates. */
let row: { id: string; onboarding_completed: boolean | null } | null;
let signedIn: ReturnType<typeof session> | null;

function installAccountService() {
  fake.current.table.mockImplementation(async (req) => {
    if (req.action === "update") {
      if (row) row = { ...row, ...(req.values as object) };
      return { data: null, error: null };
    }
    if (!req.single) return { data: [], error: null };
    if (req.columns === "onboarding_completed") return row ? { data: { onboarding_completed: row.onboarding_completed }, error: null } : { data: null, error: { code: "PGRST116", message: "no rows" } };
    return row ? { data: row, error: null } : { data: null, error: { code: "PGRST116", message: "no rows" } };
  });
  fake.current.client.auth.getSession.mockImplementation(async () => ({ data: { session: signedIn }, error: null }));
  fake.current.client.auth.signInWithPassword.mockImplementation(async () => {
    signedIn = session();
    fake.current.emitAuth("SIGNED_IN", signedIn);
    return { data: { user: signedIn.user, session: signedIn }, error: null };
  });
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const profileUpdates = () => fake.current.requests.filter((r) => r.action === "update");
const progress = () => screen.getByTestId("onboarding-progress").style.width;

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  fake.current = createFakeSupabase();
  row = { id: "user-1", onboarding_completed: null };
  signedIn = null;
  installAccountService();
  installAppBackend();
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function startApp(initial: ReturnType<typeof session> | null) {
  signedIn = initial;
  render(<App />);
  await settle();
  fake.current.emitAuth("INITIAL_SESSION", initial);
  await settle(10);
}

describe("finishing onboarding in the window", () => {
  it("completes once, keeps the completion step's full bar and ends at home", async () => {
    const announced = vi.fn();
    window.addEventListener("onboarding-completed", announced);
    await startApp(session());
    expect(window.location.pathname).toBe("/onboarding/welcome");

    fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
    await settle(10);
    // The profile is updated, App switches to the main pages; the flow stays where it was.
    expect(screen.getByText("You're all set!")).toBeInTheDocument();
    expect(progress()).toBe("100%");
    await settle(1000);
    expect(profileUpdates()).toHaveLength(1);
    expect(announced).toHaveBeenCalledTimes(1);
    expect(progress()).toBe("100%");

    await settle(1000);
    expect(window.location.pathname).toBe("/");
    expect(screen.getByTestId("home")).toBeInTheDocument();
    expect(profileUpdates()).toHaveLength(1);
    expect(announced).toHaveBeenCalledTimes(1);
    window.removeEventListener("onboarding-completed", announced);
  });
});

describe("signing in from the welcome screen", () => {
  async function signInFromWelcome() {
    await startApp(null);
    fireEvent.click(screen.getByRole("button", { name: /Sign In/ }));
    await settle();
    expect(window.location.pathname).toBe("/auth");
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@example.com" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "Secret123" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
  }

  /** Holds back the answers to profile reads of these columns until the returned function runs. */
  function holdProfileReads(columns: string): () => void {
    let release: () => void = () => undefined;
    const released = new Promise<void>((resolve) => (release = resolve));
    const base = fake.current.table.getMockImplementation()!;
    fake.current.table.mockImplementation(async (req) => {
      if (req.single && req.columns === columns) await released;
      return base(req);
    });
    return release;
  }

  it.each([
    // App reads "*", the sign-in page reads "onboarding_completed".
    ["App's profile read answers first", "onboarding_completed"],
    ["the sign-in page navigates first", "*"],
  ])("with a completed profile ends at home when %s", async (_when, heldColumns) => {
    row = { id: "user-1", onboarding_completed: true };
    const release = holdProfileReads(heldColumns);
    await signInFromWelcome();
    await settle(10);
    release();
    await settle(10);
    expect(window.location.pathname).toBe("/");
    expect(screen.getByTestId("home")).toBeInTheDocument();
    expect(profileUpdates()).toHaveLength(0);
  });

  it("with an unfinished profile completes once and ends at home", async () => {
    await signInFromWelcome();
    await settle(10);
    expect(screen.getByText("You're all set!")).toBeInTheDocument();
    expect(progress()).toBe("100%");
    await settle(2000);
    expect(window.location.pathname).toBe("/");
    expect(screen.getByTestId("home")).toBeInTheDocument();
    expect(profileUpdates()).toHaveLength(1);
  });
});
