import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLocation, useNavigate } from "react-router-dom";
import type { CommandName, PermissionStatus } from "../api/contract";
import type { FakeBridge } from "../testing/fakeBridge";
import { installAppBackend } from "../testing/appBackend";
import { createFakeSupabase, session } from "../testing/fakeSupabase";
import type { HomePageProps } from "../features/home/HomePage";
import type { HotkeyOverlayProps } from "../features/indicators/HotkeyOverlay";
import type { PermissionSetupModalProps } from "../features/permissions/PermissionSetupModal";
import type { SettingsPageProps } from "../features/settings/SettingsPage";

const fake = vi.hoisted(() => ({ current: undefined as unknown as ReturnType<typeof import("../testing/fakeSupabase").createFakeSupabase> }));
const reload = vi.hoisted(() => ({ fn: undefined as unknown as ReturnType<typeof vi.fn<() => void>> }));
const seen = vi.hoisted(() => ({
  home: undefined as HomePageProps | undefined,
  settings: undefined as SettingsPageProps | undefined,
  overlay: undefined as HotkeyOverlayProps | undefined,
}));

vi.mock("../lib/supabase", () => ({
  get supabase() {
    return fake.current.client;
  },
  sessionOfTokens: (tokens: { access_token: string; refresh_token: string }) => fake.current.sessionOfTokens(tokens),
}));
vi.mock("../utils/page", () => ({ reloadPage: () => reload.fn() }));
vi.mock("../components/effects/AuroraBackground", () => ({ default: () => null }));
vi.mock("../features/home/HomePage", () => ({
  default: (props: HomePageProps) => {
    seen.home = props;
    return <div data-testid="home">{props.transcriptions.map((t) => t.formattedText).join("|")}</div>;
  },
}));
vi.mock("../features/settings/SettingsPage", () => ({
  default: (props: SettingsPageProps) => {
    seen.settings = props;
    return <div data-testid="settings" />;
  },
}));
vi.mock("../features/onboarding/Onboarding", () => ({
  default: function Onboarding() {
    const location = useLocation();
    const navigate = useNavigate();
    return (
      <div>
        <div data-testid="onboarding">{location.pathname}</div>
        <button onClick={() => navigate("/")}>leave onboarding</button>
      </div>
    );
  },
}));
// The account context keeps its own subscription and profile reads; App's are the ones under test.
vi.mock("../lib/AuthContext", () => ({ AuthProvider: ({ children }: { children: unknown }) => children }));
vi.mock("../features/auth/AuthPage", () => ({ default: () => <div data-testid="auth-page" /> }));
vi.mock("../features/indicators/HotkeyOverlay", () => ({
  default: (props: HotkeyOverlayProps) => {
    seen.overlay = props;
    return <div data-testid="pill">{props.state}</div>;
  },
}));
vi.mock("../features/permissions/PermissionSetupModal", () => ({
  default: ({ isOpen }: PermissionSetupModalProps) => (isOpen ? <div data-testid="permission-dialog" /> : null),
}));

import App from "./App";
import i18n from "../i18n";

let bridge: FakeBridge;

/** Lets pending promises and zero-delay timers run. */
async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const onboardedRow = { id: "user-1", onboarding_completed: true };

/** Renders App with the profile table answering `row` and delivers the first auth event. */
async function startSignedIn(row: unknown = onboardedRow) {
  fake.current.table.mockImplementation(async (req) =>
    req.single ? { data: row, error: null } : { data: [], error: null },
  );
  render(<App />);
  await settle();
  fake.current.emitAuth("INITIAL_SESSION", session());
  await settle(10);
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.current = createFakeSupabase();
  reload.fn = vi.fn();
  seen.home = undefined;
  seen.overlay = undefined;
  seen.settings = undefined;
  window.history.replaceState(null, "", "/");
  // A hotkey other than the default shows that the page took the back end's.
  bridge = installAppBackend({ get_hotkey: () => "Ctrl+Shift+D" });
});

afterEach(async () => {
  vi.useRealTimers();
  await i18n.changeLanguage("en");
});

describe("route sets", () => {
  it("shows Loading... until the probe and the first auth event settle, then onboarding for a new visitor", async () => {
    render(<App />);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await settle();
    fake.current.emitAuth("INITIAL_SESSION", null);
    await settle();
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
    expect(window.location.pathname).toBe("/onboarding/welcome");
  });

  it("assumes no session when no auth event comes within 5 s", async () => {
    render(<App />);
    await settle(4999);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await settle(1);
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
  });

  it("brings an onboarded user to the main pages with the back end's hotkey", async () => {
    await startSignedIn();
    expect(screen.getByTestId("home")).toBeInTheDocument();
    expect(document.querySelector(".app-layout")).not.toBeNull();
    expect(seen.home?.configuredHotkey).toBe("Ctrl+Shift+D");
    const profileRead = fake.current.requests.find((r) => r.single);
    expect(profileRead).toMatchObject({ table: "profiles", columns: "*", filters: [["id", "user-1"]] });
    expect(fake.current.client.auth.refreshSession).toHaveBeenCalledTimes(1);
  });

  it("keeps a signed-in user who has not finished onboarding in the onboarding pages, until it completes", async () => {
    await startSignedIn({ id: "user-1", onboarding_completed: null });
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
    await settle(1000);
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
    act(() => {
      window.dispatchEvent(new Event("onboarding-completed"));
    });
    await settle();
    expect(screen.queryByTestId("onboarding")).toBeNull();
    expect(screen.getByTestId("home")).toBeInTheDocument();
  });

  // A confirmation link at start signs in after the first auth event (no session) has already
  // taken the window to the welcome page; the outcome must not depend on which came first.
  it.each([
    ["after the welcome page shows", true],
    ["before the first auth event", false],
  ])("brings an onboarded account whose session arrives %s to the main pages", async (_when, welcomeFirst) => {
    fake.current.table.mockImplementation(async (req) => (req.single ? { data: onboardedRow, error: null } : { data: [], error: null }));
    render(<App />);
    await settle();
    if (welcomeFirst) {
      fake.current.emitAuth("INITIAL_SESSION", null);
      await settle();
      expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
    }
    fake.current.emitAuth("SIGNED_IN", session());
    await settle(10);
    if (!welcomeFirst) fake.current.emitAuth("INITIAL_SESSION", session());
    await settle(10);
    expect(screen.queryByTestId("onboarding")).toBeNull();
    expect(screen.getByTestId("home")).toBeInTheDocument();
    expect(window.location.pathname).toBe("/");
  });

  it("leaves the completion page to the onboarding flow", async () => {
    window.history.replaceState(null, "", "/onboarding/complete");
    await startSignedIn({ id: "user-1", onboarding_completed: null });
    act(() => {
      window.dispatchEvent(new Event("onboarding-completed"));
    });
    await settle(1000);
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/complete");
  });

  it("treats a missing profile row as onboarding not done", async () => {
    fake.current.table.mockImplementation(async () => ({ data: null, error: { code: "PGRST116", message: "none" } }));
    render(<App />);
    await settle();
    fake.current.emitAuth("SIGNED_IN", session());
    await settle();
    expect(screen.getByTestId("onboarding")).toBeInTheDocument();
    expect(fake.current.requests.filter((r) => r.single)).toHaveLength(1);
  });

  it("signs out a stored session that cannot be refreshed", async () => {
    fake.current.client.auth.refreshSession.mockResolvedValueOnce({ data: { session: null, user: null }, error: { message: "Invalid Refresh Token" } });
    await startSignedIn();
    expect(fake.current.client.auth.signOut).toHaveBeenCalled();
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
    expect(fake.current.requests.filter((r) => r.single)).toHaveLength(0);
  });

  it("returns to onboarding on sign-out", async () => {
    await startSignedIn();
    expect(screen.getByTestId("home")).toBeInTheDocument();
    fake.current.emitAuth("SIGNED_OUT", null);
    await settle();
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
  });

  it("sends an onboarded visitor without a session to the sign-in page", async () => {
    render(<App />);
    await settle();
    fake.current.emitAuth("INITIAL_SESSION", null);
    await settle();
    act(() => {
      window.dispatchEvent(new Event("onboarding-completed"));
    });
    await settle();
    // Still inside the onboarding pages, which the sign-in set keeps.
    expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome");
    fireEvent.click(screen.getByText("leave onboarding"));
    await settle();
    expect(window.location.pathname).toBe("/auth");
    expect(screen.getByTestId("auth-page")).toBeInTheDocument();
  });

  it("starts no profile load for a token refresh once the profile is loaded", async () => {
    await startSignedIn();
    const before = fake.current.requests.length;
    fake.current.emitAuth("TOKEN_REFRESHED", session());
    await settle(10);
    expect(fake.current.requests.length).toBe(before);
  });
});

describe("connection probe", () => {
  it("counts any answer within 5 s as reachable, an error record included", async () => {
    fake.current.table.mockImplementation(async () => ({ data: null, error: { code: "", message: "TypeError: Failed to fetch" } }));
    render(<App />);
    await settle();
    fake.current.emitAuth("INITIAL_SESSION", null);
    await settle(6000);
    expect(screen.queryByText("Connection Required")).toBeNull();
    const probe = fake.current.requests[0];
    expect(probe).toMatchObject({ table: "profiles", columns: "id", limit: 1, single: false });
  });

  it.each([
    ["an empty code", { code: "", message: "TypeError: Failed to fetch" }, ""],
    ["a server code", { code: "42501", message: "denied" }, "42501"],
    ["no row", { code: "PGRST116", message: "none" }, null],
    ["no error", null, null],
  ])("logs an answer with %s as connected", async (_name, error, logged) => {
    const log = vi.spyOn(console, "log");
    fake.current.table.mockImplementation(async () => ({ data: null, error }));
    render(<App />);
    await settle();
    const lines = log.mock.calls.filter((c) => c[0] === "[App] Supabase query returned error (but connected):");
    expect(lines).toEqual(logged === null ? [] : [["[App] Supabase query returned error (but connected):", logged]]);
    expect(log).toHaveBeenCalledWith("[App] Supabase connection OK");
    log.mockRestore();
  });

  it("shows the connection screen when the service stays silent, and reloads once the retry gets an answer", async () => {
    let answer: (() => void) | undefined;
    fake.current.table.mockImplementation(() => new Promise(() => undefined));
    render(<App />);
    await settle(5000);
    expect(screen.getByText("Connection Required")).toBeInTheDocument();

    fake.current.table.mockImplementation(
      () => new Promise((resolve) => (answer = () => resolve({ data: [], error: null }))),
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
    await settle();
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    answer!();
    await settle();
    expect(reload.fn).toHaveBeenCalledTimes(1);
  });

  it("returns to the connection screen when the retry fails too", async () => {
    fake.current.table.mockImplementation(() => new Promise(() => undefined));
    render(<App />);
    await settle(5000);
    fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
    await settle(5000);
    expect(screen.getByRole("button", { name: "Retry Connection" })).toBeEnabled();
    expect(reload.fn).not.toHaveBeenCalled();
  });
});

describe("profile loading", () => {
  it("tries twice, then shows the retry screen 15 s after loading began; the retry loads the profile", async () => {
    render(<App />);
    await settle();
    fake.current.emitAuth("INITIAL_SESSION", null);
    await settle();
    fake.current.table.mockImplementation(async (req) =>
      req.single ? { data: null, error: { code: "500", message: "boom" } } : { data: [], error: null },
    );
    fake.current.emitAuth("SIGNED_IN", session());
    await settle();
    await settle(3000);
    expect(fake.current.requests.filter((r) => r.single)).toHaveLength(2);
    expect(screen.queryByText("Connection Required")).toBeNull();
    await settle(11900);
    expect(screen.queryByText("Connection Required")).toBeNull();
    await settle(200);
    expect(screen.getByText("Connection Required")).toBeInTheDocument();

    fake.current.client.auth.getSession.mockResolvedValue({ data: { session: session() }, error: null });
    fake.current.table.mockImplementation(async (req) => (req.single ? { data: onboardedRow, error: null } : { data: [], error: null }));
    fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
    await settle();
    expect(screen.queryByText("Connection Required")).toBeNull();
    // The retry does not change the onboarding flag: still the onboarding pages.
    expect(screen.getByTestId("onboarding")).toBeInTheDocument();
  });

  it("starts a new 15 s timer with every retry, so a retry whose session lookup hangs shows the retry screen again", async () => {
    fake.current.table.mockImplementation(async (req) =>
      req.single ? { data: null, error: { code: "500", message: "boom" } } : { data: [], error: null },
    );
    render(<App />);
    await settle();
    fake.current.emitAuth("INITIAL_SESSION", null);
    await settle();
    fake.current.emitAuth("SIGNED_IN", session());
    await settle();
    await settle(15000);
    expect(screen.getByText("Connection Required")).toBeInTheDocument();

    fake.current.client.auth.getSession.mockImplementation(() => new Promise(() => undefined));
    for (let retry = 0; retry < 2; retry++) {
      fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
      await settle(14999);
      expect(screen.queryByText("Connection Required")).toBeNull();
      await settle(1);
      expect(screen.getByText("Connection Required")).toBeInTheDocument();
      expect(screen.getByRole("button", { name: "Retry Connection" })).toBeEnabled();
    }
  });

  it("keeps Loading... while the flag is unknown and both attempts failed, until a later session event", async () => {
    fake.current.table.mockImplementation(async (req) =>
      req.single ? { data: null, error: { code: "500", message: "boom" } } : { data: [], error: null },
    );
    render(<App />);
    await settle();
    fake.current.emitAuth("INITIAL_SESSION", session());
    await settle(20000);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    fake.current.table.mockImplementation(async (req) => (req.single ? { data: onboardedRow, error: null } : { data: [], error: null }));
    fake.current.emitAuth("TOKEN_REFRESHED", session());
    await settle();
    expect(screen.getByTestId("home")).toBeInTheDocument();
  });

  it("refreshes the session when the window returns after more than 10 s", async () => {
    await startSignedIn();
    const refreshes = () => fake.current.client.auth.refreshSession.mock.calls.length;
    const start = refreshes();
    const visible = () => {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    };
    await settle(5000);
    visible();
    expect(refreshes()).toBe(start);
    await settle(10001);
    visible();
    expect(refreshes()).toBe(start + 1);
    await settle(10001);
    window.dispatchEvent(new Event("focus"));
    visible();
    expect(refreshes()).toBe(start + 1);
  });
});

describe("back-end sync", () => {
  it("loads the history with dates and the stored custom styles", async () => {
    bridge.handle("load_transcriptions", () => [
      { id: "1", timestamp: "2026-03-01T10:00:00.000Z", rawText: "a", formattedText: "first", flavor: "basic", language: "en", modelId: "m" },
    ]);
    bridge.storage.set("talvo_custom_styles", JSON.stringify([{ id: "pirate", name: "Pirate", description: "Talk like a pirate" }]));
    await startSignedIn();
    expect(seen.home?.transcriptions[0].timestamp).toBeInstanceOf(Date);
    expect(seen.home?.transcriptions[0].timestamp.getTime()).toBe(Date.UTC(2026, 2, 1, 10));
    expect(seen.home?.customStyles).toEqual([{ id: "pirate", name: "Pirate", description: "Talk like a pirate" }]);
    // Loading the styles does not write them straight back.
    expect(bridge.callsOf("set_storage_item")).toHaveLength(0);
  });

  it("starts with an empty history when the file cannot be read", async () => {
    bridge.handle("load_transcriptions", () => {
      throw new Error("Failed to read history");
    });
    await startSignedIn();
    expect(seen.home?.transcriptions).toEqual([]);
  });

  it("writes custom styles only when their text changes", async () => {
    bridge.storage.set("talvo_custom_styles", "[]");
    window.history.replaceState(null, "", "/settings");
    await startSignedIn();
    expect(bridge.callsOf("set_storage_item")).toHaveLength(0);
    const style = { id: "s1", name: "Short", description: "Be brief" };
    act(() => seen.settings!.setCustomStyles([style]));
    await settle();
    expect(bridge.callsOf("set_storage_item")).toEqual([{ key: "talvo_custom_styles", value: JSON.stringify([style]) }]);
    act(() => seen.settings!.setCustomStyles([{ ...style }]));
    await settle();
    expect(bridge.callsOf("set_storage_item")).toHaveLength(1);
  });

  it("sends the selected style and its prompt, and falls back to basic for an unknown style", async () => {
    bridge.storage.set("talvo_custom_styles", JSON.stringify([{ id: "pirate", name: "Pirate", description: "Arr" }]));
    await startSignedIn();
    expect(bridge.callsOf("set_selected_flavor").at(-1)).toEqual({ flavor: "basic" });
    expect(bridge.callsOf("set_custom_style_prompt").at(-1)).toEqual({ prompt: null });

    act(() => seen.home!.setSelectedFlavor("pirate"));
    await settle();
    expect(bridge.callsOf("set_selected_flavor").at(-1)).toEqual({ flavor: "pirate" });
    expect(bridge.callsOf("set_custom_style_prompt").at(-1)).toEqual({ prompt: "Arr" });

    act(() => seen.home!.setSelectedFlavor("deleted-style"));
    await settle();
    expect(seen.home!.selectedFlavor).toBe("basic");
    expect(bridge.callsOf("set_selected_flavor").map((a) => a.flavor)).not.toContain("deleted-style");
    expect(bridge.callsOf("set_selected_flavor").at(-1)).toEqual({ flavor: "basic" });
    expect(bridge.callsOf("set_custom_style_prompt").at(-1)).toEqual({ prompt: null });
  });

  it.each([
    ["a stored language", "es-ES", [["set_language", { language: "es-ES" }]], "es-ES"],
    ["the back end's language", null, [], "es"],
  ])("switches the interface to %s", async (_name, stored, expectedCalls, expectedLanguage) => {
    if (stored) bridge.storage.set("talvo_language", stored);
    bridge.handle("get_language", () => "es");
    await startSignedIn();
    expect(i18n.language).toBe(expectedLanguage);
    for (const [command, args] of expectedCalls as [CommandName, Record<string, unknown>][]) {
      expect(bridge.callsOf(command)).toContainEqual(args);
    }
    if (stored) expect(bridge.callsOf("get_language")).toHaveLength(0);
  });

  it.each<[PermissionStatus, boolean]>([
    ["granted", false],
    ["denied", true],
  ])("checks the microphone once (%s)", async (status, opens) => {
    bridge.handle("check_microphone_permission", () => status);
    await startSignedIn();
    fake.current.emitAuth("SIGNED_IN", session());
    await settle(10);
    expect(bridge.callsOf("check_microphone_permission")).toHaveLength(1);
    expect(screen.queryByTestId("permission-dialog") !== null).toBe(opens);
  });

  it("opens the permission dialog when the microphone check fails", async () => {
    bridge.handle("check_microphone_permission", () => {
      throw new Error("no access");
    });
    await startSignedIn();
    expect(screen.getByTestId("permission-dialog")).toBeInTheDocument();
  });
});

describe("dictation events", () => {
  const complete = {
    flavor: "professional",
    formatWarning: null as string | null,
    formattedText: "Hello there.",
    id: "1767225600123",
    language: "en",
    modelId: "qwen",
    rawText: "hello there",
    timestamp: "2026-01-01T00:00:00.123456+00:00",
  };

  it("puts a completed dictation at the front of the history and stores it with a UTC time", async () => {
    bridge.handle("load_transcriptions", () => [
      { id: "1", timestamp: "2025-12-01T10:00:00.000Z", rawText: "a", formattedText: "older", flavor: "basic", language: "en", modelId: "m" },
    ]);
    await startSignedIn();
    act(() => bridge.fire("hotkey-complete", complete));
    await settle();
    expect(screen.getByTestId("home")).toHaveTextContent("Hello there.|older");
    expect(screen.getByTestId("pill")).toHaveTextContent("success");
    expect(bridge.callsOf("add_transcription")).toEqual([
      {
        transcription: {
          id: "1767225600123",
          timestamp: "2026-01-01T00:00:00.123Z",
          rawText: "hello there",
          formattedText: "Hello there.",
          flavor: "professional",
          language: "en",
          modelId: "qwen",
        },
      },
    ]);
  });

  it("shows the warning state for a rewrite warning and keeps the entry with its warning", async () => {
    await startSignedIn();
    act(() => bridge.fire("hotkey-complete", { ...complete, formatWarning: "model missing" }));
    await settle();
    expect(screen.getByTestId("pill")).toHaveTextContent("warning");
    expect(screen.getByTestId("home")).toHaveTextContent("Hello there.");
    // The record says that the style was never applied to its text.
    expect(bridge.callsOf("add_transcription")[0].transcription).toHaveProperty("formatWarning", "model missing");
  });

  it("saves a dictation recovered at start without showing a status", async () => {
    await startSignedIn();
    act(() => bridge.fire("dictation-recovered", complete));
    await settle();
    expect(screen.getByTestId("pill")).toHaveTextContent("hidden");
    expect(bridge.callsOf("add_transcription").map((call) => call.transcription.id)).toEqual([complete.id]);
  });

  it("follows recording, processing and the level", async () => {
    await startSignedIn();
    act(() => bridge.fire("hotkey-recording-started", null));
    expect(screen.getByTestId("pill")).toHaveTextContent("recording");
    act(() => bridge.fire("audio-level", 0.42));
    expect(seen.overlay?.audioLevel).toBe(0.42);
    act(() => bridge.fire("hotkey-processing", null));
    expect(screen.getByTestId("pill")).toHaveTextContent("processing");
    act(() => seen.overlay!.onHide());
    expect(screen.getByTestId("pill")).toHaveTextContent("hidden");
  });

  it.each([
    ["Audio is too quiet - please speak louder or check your microphone", true],
    ["Microphone access denied", true],
    ["No input device available", true],
    ["No speech detected", false],
    ["Transcription failed", false],
  ])("error %j opens the permission dialog: %s", async (message, opens) => {
    await startSignedIn();
    act(() => bridge.fire("hotkey-error", message));
    expect(screen.getByTestId("pill")).toHaveTextContent("error");
    expect(screen.queryByTestId("permission-dialog") !== null).toBe(opens);
  });

  it("turns auto-paste off and explains why when it was blocked", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    await startSignedIn();
    act(() => bridge.fire("auto-paste-blocked", { reason: "Not trusted", executablePath: "/opt/talvo/talvo" }));
    expect(bridge.callsOf("set_auto_paste")).toEqual([{ enabled: false }]);
    expect(alert).toHaveBeenCalledWith(
      "Auto-paste was blocked to prevent a crash.\n\nNot trusted\n\nTo enable auto-paste:\n" +
        "Run Talvo in an X11 session whose display accepts simulated keystrokes (the XTest extension), so that it can send " +
        "the paste keystroke (Ctrl+V). Until then the text stays on the clipboard.\n\nExecutable:\n/opt/talvo/talvo",
    );
    act(() => bridge.fire("auto-paste-blocked", { reason: "Again", executablePath: null }));
    expect(alert.mock.calls[1][0]).not.toContain("Executable:");
    alert.mockRestore();
  });

  it("signs in from the link that confirms this window's sign-up without asking, and never logs the tokens", async () => {
    const log = vi.spyOn(console, "log");
    await startSignedIn();
    bridge.storage.set("talvo_pending_signup", "User@Example.com");
    act(() => bridge.fire("deep-link-email-confirmed", "talvo://email-confirmed#access_token=AT-secret&refresh_token=RT-secret&type=signup"));
    await settle();
    expect(fake.current.sessionOfTokens).toHaveBeenCalledWith({ access_token: "AT-secret", refresh_token: "RT-secret" });
    expect(fake.current.client.auth.setSession).toHaveBeenCalledWith({ access_token: "AT-secret", refresh_token: "RT-secret" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.storage.has("talvo_pending_signup")).toBe(false);
    const logged = JSON.stringify(log.mock.calls);
    expect(logged).toContain("talvo://email-confirmed");
    expect(logged).not.toContain("AT-secret");
    expect(logged).not.toContain("RT-secret");
    log.mockRestore();
  });

  it("signs nobody in, and asks nothing, from a link whose tokens the service refuses", async () => {
    await startSignedIn();
    fake.current.sessionOfTokens.mockResolvedValueOnce({ data: { session: null }, error: { message: "Invalid token" } });
    act(() => bridge.fire("deep-link-email-confirmed", "talvo://email-confirmed#access_token=A&refresh_token=R"));
    await settle();
    expect(fake.current.sessionOfTokens).toHaveBeenCalled();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(fake.current.client.auth.setSession).not.toHaveBeenCalled();
  });

  it.each([
    ["talvo://email-confirmed"],
    ["talvo://email-confirmed#access_token=only-one"],
    ["talvo://email-confirmed#refresh_token=only-one"],
  ])("ignores the link %s", async (link) => {
    await startSignedIn();
    act(() => bridge.fire("deep-link-email-confirmed", link));
    await settle();
    expect(fake.current.sessionOfTokens).not.toHaveBeenCalled();
    expect(fake.current.client.auth.setSession).not.toHaveBeenCalled();
  });

  it("stops listening when the page goes away", async () => {
    const { unmount } = render(<App />);
    await settle();
    expect(bridge.listenedEvents().sort()).toEqual(
      [
        "audio-level",
        "auto-paste-blocked",
        "deep-link-email-confirmed",
        "dictation-recovered",
        "hotkey-complete",
        "hotkey-error",
        "hotkey-processing",
        "hotkey-recording-started",
      ].sort(),
    );
    unmount();
    expect(bridge.listenedEvents()).toEqual([]);
    expect(fake.current.subscriberCount()).toBe(0);
  });
});
