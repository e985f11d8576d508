import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { useState } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../../../i18n";
import type { CustomStyle } from "../../../transcription/types";
import { installFakeBridge } from "../../../testing/fakeBridge";
import type { CommandHandlers } from "../../../testing/fakeBridge";
import SettingsPage from "../SettingsPage";
import { loadPage } from "../../../utils/page";

const auth = vi.hoisted(() => ({
  value: {
    user: null as null | { email?: string },
    profile: null as null | { first_name: string | null; last_name: string | null },
    signOut: vi.fn(),
  },
}));

vi.mock("../../../lib/AuthContext", () => ({ useAuth: () => auth.value }));
vi.mock("../../../utils/page", () => ({ loadPage: vi.fn(), reloadPage: vi.fn() }));

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

afterEach(async () => {
  vi.restoreAllMocks();
  vi.mocked(loadPage).mockClear();
  auth.value = { user: null, profile: null, signOut: vi.fn() };
  await i18n.changeLanguage("en");
});

interface Options {
  state?: unknown;
  handlers?: CommandHandlers;
  storage?: Record<string, string>;
  styles?: CustomStyle[];
}

function setup({ state, handlers = {}, storage = {}, styles = [] }: Options = {}) {
  let language = "en";
  const bridge = installFakeBridge({
    get_auto_paste: () => true,
    get_language: () => language,
    set_language: (a) => {
      language = String(a.language);
      return null;
    },
    set_auto_paste: () => null,
    set_hotkey: () => "ok",
    get_hotkey_registration: () => ({ registered: true, error: null }),
    "plugin:app|version": () => "0.1.56",
    list_available_models: () => [],
    get_llm_model: () => "gemma-2-2b",
    ...handlers,
  });
  for (const [key, value] of Object.entries(storage)) bridge.storage.set(key, value);
  let currentStyles = styles;
  function Harness() {
    const [customStyles, setCustomStyles] = useState(styles);
    const [hotkey, setHotkey] = useState("Cmd+Shift+K");
    currentStyles = customStyles;
    return (
      <SettingsPage
        customStyles={customStyles}
        setCustomStyles={setCustomStyles}
        configuredHotkey={hotkey}
        setConfiguredHotkey={setHotkey}
      />
    );
  }
  render(
    <MemoryRouter initialEntries={[{ pathname: "/settings", state }]}>
      <Routes>
        <Route path="/settings" element={<Harness />} />
        <Route path="/signin" element={<div>sign-in page</div>} />
        <Route path="/" element={<div>home page</div>} />
      </Routes>
    </MemoryRouter>,
  );
  return { bridge, styles: () => currentStyles };
}

const activeTab = () => document.querySelector(".settings-nav-item.active")?.textContent;
const settle = () => act(async () => {});

describe("SettingsPage tabs", () => {
  it.each<[unknown, string]>([
    [{ tab: "models" }, "AI Models"],
    [{ tab: "account" }, "Account"],
    [null, "General"],
    [{ tab: "nonsense" }, "General"],
  ])("location state %j opens %s", async (state, tab) => {
    setup({ state });
    await settle();
    expect(activeTab()).toBe(tab);
  });

  it("switches tabs and goes back home", async () => {
    setup();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Custom Styles" }));
    expect(activeTab()).toBe("Custom Styles");
    fireEvent.click(screen.getByRole("button", { name: "Go back" }));
    expect(screen.getByText("home page")).toBeInTheDocument();
  });
});

describe("General tab", () => {
  const MOUNT_REQUESTS = ["get_auto_paste", "get_language", "get_storage_item", "plugin:app|version"];
  const requests = (bridge: ReturnType<typeof setup>["bridge"]) =>
    bridge.calls.map((c) => c.command).filter((command) => MOUNT_REQUESTS.includes(command));

  it("reads the settings once when the page opens on another tab, and keeps them across tab switches", async () => {
    const { bridge } = setup({ state: { tab: "models" }, storage: { talvo_wpm_speed: "75" } });
    await settle();
    expect(requests(bridge).sort()).toEqual([...MOUNT_REQUESTS].sort());
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(screen.getByText("Version 0.1.56")).toBeInTheDocument();
    const autoPaste = screen.getByRole("switch", { name: "Automatically paste after transcription" });
    expect(autoPaste).toBeChecked();
    expect(screen.getByLabelText("Typing Speed")).toHaveValue(75);

    fireEvent.click(autoPaste);
    fireEvent.change(screen.getByLabelText("Typing Speed"), { target: { value: "90" } });
    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await settle();
    expect(screen.getByRole("switch", { name: "Automatically paste after transcription" })).not.toBeChecked();
    expect(screen.getByLabelText("Typing Speed")).toHaveValue(90);
    expect(requests(bridge)).toHaveLength(MOUNT_REQUESTS.length);
  });

  it("reads the settings on mount", async () => {
    setup({ storage: { talvo_wpm_speed: "75" } });
    await waitFor(() => expect(screen.getByText("Version 0.1.56")).toBeInTheDocument());
    expect(screen.getByRole("switch", { name: "Automatically paste after transcription" })).toBeChecked();
    expect(screen.getByLabelText("Typing Speed")).toHaveValue(75);
    expect(screen.getByTestId("settings-hotkey")).toHaveTextContent("Shift+Super+K");
  });

  it("shows 40 without a stored typing speed", async () => {
    setup();
    await settle();
    expect(screen.getByLabelText("Typing Speed")).toHaveValue(40);
  });

  it.each(["abc", "-5", "0", "250", "12.7"])("drops a stored typing speed of %j with a warning and shows 40", async (stored) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setup({ storage: { talvo_wpm_speed: stored } });
    await waitFor(() => expect(screen.getByText("Version 0.1.56")).toBeInTheDocument());
    expect(screen.getByLabelText("Typing Speed")).toHaveValue(40);
    expect(warn.mock.calls.map((c) => c[0])).toContain('[Storage] Dropping the stored "talvo_wpm_speed" that does not fit:');
  });

  it.each([
    ["0", "40"],
    ["abc", "40"],
    ["5", "10"],
    ["-5", "10"],
    ["250", "200"],
    ["12.7", "12"],
    ["120", "120"],
  ])("typing speed %j is stored as %s when the field is left", async (typed, stored) => {
    const { bridge } = setup();
    await settle();
    const field = screen.getByLabelText("Typing Speed") as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    await settle();
    expect(field.value).toBe(stored);
    expect(bridge.storage.get("talvo_wpm_speed")).toBe(stored);
  });

  it("switches auto-paste and keeps the switch when the back end fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = setup({ handlers: { set_auto_paste: () => { throw new Error("locked"); } } });
    await settle();
    const toggle = screen.getByRole("switch", { name: "Automatically paste after transcription" });
    await act(async () => fireEvent.click(toggle));
    expect(bridge.callsOf("set_auto_paste")).toEqual([{ enabled: false }]);
    expect(toggle).not.toBeChecked();
    expect(console.error).toHaveBeenCalledWith("Failed to set auto-paste:", "locked");
  });

  it.each([
    ["Español (España)", "es-ES"],
    ["Español (Latinoamérica)", "es"],
  ])("choosing %s sends, stores and switches the page to Spanish", async (label, code) => {
    const { bridge } = setup();
    await settle();
    fireEvent.click(screen.getByRole("combobox"));
    await act(async () => fireEvent.click(screen.getByRole("option", { name: label })));
    expect(bridge.callsOf("set_language")).toEqual([{ language: code }]);
    expect(bridge.storage.get("talvo_language")).toBe(code);
    expect(i18n.language).toBe(code);
    expect(screen.getByText("Configuracion General")).toBeInTheDocument();
    expect(screen.getByRole("combobox")).toHaveTextContent(label);
  });

  it("keeps the choice but skips the rest when the back end refuses the language", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = setup({ handlers: { set_language: () => { throw new Error("no"); } } });
    await settle();
    fireEvent.click(screen.getByRole("combobox"));
    await act(async () => fireEvent.click(screen.getByRole("option", { name: "Español (España)" })));
    expect(bridge.storage.has("talvo_language")).toBe(false);
    expect(i18n.language).toBe("en");
    expect(screen.getByRole("combobox")).toHaveTextContent("Español (España)");
  });

  it("adopts the back end's language on mount", async () => {
    setup({ handlers: { get_language: () => "es" } });
    await waitFor(() => expect(screen.getByText("Configuracion General")).toBeInTheDocument());
  });

  it("says why the hotkey does not work until the dialog sets one that does", async () => {
    const reason = "Shortcut Alt+Space is already taken by another application";
    let registered = () => {};
    const { bridge } = setup({
      handlers: {
        get_hotkey_registration: () => ({ registered: false, error: reason }),
        set_hotkey: () => {
          registered();  // the back end reports the new registration as it answers
          return "Hotkey set to Ctrl+Space";
        },
      },
    });
    registered = () => bridge.fire("hotkey-registration-changed", { registered: true, error: null });
    await settle();
    const group = screen.getByTestId("settings-hotkey").closest(".settings-group") as HTMLElement;
    expect(within(group).getByRole("alert")).toHaveTextContent(`This hotkey does not work: ${reason}.`);
    fireEvent.click(within(group).getByRole("button", { name: "Change" }));
    fireEvent.click(screen.getByTestId("hotkey-capture"));
    fireEvent.keyDown(window, { key: " ", code: "Space", ctrlKey: true });
    fireEvent.keyUp(window, { key: " ", code: "Space", ctrlKey: true });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Hotkey" })));
    expect(screen.getByTestId("settings-hotkey")).toHaveTextContent("Ctrl+Space");
    expect(within(group).queryByRole("alert")).toBeNull();
  });

  it("changes the hotkey through the dialog", async () => {
    setup();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    fireEvent.click(screen.getByTestId("hotkey-capture"));
    fireEvent.keyDown(window, { key: " ", code: "Space", ctrlKey: true });
    fireEvent.keyUp(window, { key: " ", code: "Space", ctrlKey: true });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Hotkey" })));
    expect(screen.getByTestId("settings-hotkey")).toHaveTextContent("Ctrl+Space");
  });
});

describe("Account tab", () => {
  it("offers the sign-in without a user", async () => {
    setup({ state: { tab: "account" } });
    expect(screen.getByText("Not signed in")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect(screen.getByText("sign-in page")).toBeInTheDocument();
  });

  it.each([
    [{ first_name: "Ada", last_name: "Lovelace" }, "ada@example.com", "Ada Lovelace", "ada@example.com"],
    [{ first_name: "Ada", last_name: null }, "", "Not set", "No email"],
  ])("shows %j", async (profile, email, name, shownEmail) => {
    auth.value = { user: { email }, profile, signOut: vi.fn() };
    setup({ state: { tab: "account" } });
    expect(screen.getByLabelText("Full Name")).toHaveValue(name);
    expect(screen.getByLabelText("Email Address")).toHaveValue(shownEmail);
  });

  it("signs out and loads the start page anew", async () => {
    auth.value = { user: { email: "a@b.c" }, profile: null, signOut: vi.fn().mockResolvedValue(undefined) };
    setup({ state: { tab: "account" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Log Out" })));
    expect(auth.value.signOut).toHaveBeenCalled();
    expect(loadPage).toHaveBeenCalledWith("/");
  });

  it("stays when signing out fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    auth.value = { user: { email: "a@b.c" }, profile: null, signOut: vi.fn().mockRejectedValue(new Error("offline")) };
    setup({ state: { tab: "account" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Log Out" })));
    expect(loadPage).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("Failed to sign out:", expect.any(Error));
  });
});

describe("Custom styles tab", () => {
  const openDialog = () => fireEvent.click(screen.getByRole("button", { name: "+ Create Style" }));
  const fill = (name: string, description: string) => {
    fireEvent.change(screen.getByLabelText("Style Name"), { target: { value: name } });
    fireEvent.change(screen.getByLabelText("Description / Prompt"), { target: { value: description } });
  };

  it.each<[string, string, CustomStyle | null]>([
    ["Pirate", "Talk like a pirate", { id: "1700000000000", name: "Pirate", description: "Talk like a pirate" }],
    [" Haiku ", "", { id: "1700000000000", name: " Haiku ", description: "No description provided." }],
    ["   ", "ignored", null],
  ])("creating %j / %j", async (name, description, expected) => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const { styles } = setup({ state: { tab: "styles" } });
    expect(screen.getByText("No custom styles yet. Create one to get started!")).toBeInTheDocument();
    openDialog();
    expect(screen.getByLabelText("Style Name")).toHaveFocus();
    fill(name, description);
    fireEvent.click(screen.getByRole("button", { name: "Create Style" }));
    if (expected) {
      expect(styles()).toEqual([expected]);
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(within(screen.getByTestId(`style-${expected.id}`)).getByText(expected.description)).toBeInTheDocument();
    } else {
      expect(styles()).toEqual([]);
      expect(screen.getByRole("dialog")).toBeInTheDocument();
    }
  });

  it("keeps the typed texts after Cancel and empties them after creating", async () => {
    setup({ state: { tab: "styles" } });
    openDialog();
    fill("Draft", "Half written");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    openDialog();
    expect(screen.getByLabelText("Style Name")).toHaveValue("Draft");
    fireEvent.click(screen.getByTestId("style-dialog-overlay"));
    expect(screen.queryByRole("dialog")).toBeNull();
    openDialog();
    fireEvent.click(screen.getByRole("button", { name: "Create Style" }));
    openDialog();
    expect(screen.getByLabelText("Style Name")).toHaveValue("");
  });

  it("keeps the typed texts across a tab switch", async () => {
    setup({ state: { tab: "styles" } });
    openDialog();
    fill("Draft", "Half written");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    fireEvent.click(screen.getByRole("button", { name: "Custom Styles" }));
    openDialog();
    expect(screen.getByLabelText("Style Name")).toHaveValue("Draft");
    expect(screen.getByLabelText("Description / Prompt")).toHaveValue("Half written");
  });

  it("deletes a style at once", async () => {
    const { styles } = setup({
      state: { tab: "styles" },
      styles: [
        { id: "1", name: "One", description: "a" },
        { id: "2", name: "Two", description: "b" },
      ],
    });
    fireEvent.click(within(screen.getByTestId("style-1")).getByRole("button", { name: "Delete Style" }));
    expect(styles().map((s) => s.id)).toEqual(["2"]);
    expect(screen.queryByTestId("style-1")).toBeNull();
  });
});
