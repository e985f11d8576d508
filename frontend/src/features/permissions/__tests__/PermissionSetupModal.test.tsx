import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../../testing/fakeBridge";
import { MACOS_ONLY_WORDING } from "../../../testing/macosWording";
import type { PermissionStatus } from "../../../api/contract";
import type { CommandHandlers } from "../../../testing/fakeBridge";
import PermissionSetupModal from "../PermissionSetupModal";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

afterEach(() => {
  vi.restoreAllMocks();
});

interface World {
  mic: PermissionStatus;
  trusted: boolean;
}

function setup(world: Partial<World> = {}, handlers: CommandHandlers = {}) {
  const state: World = { mic: "notDetermined", trusted: false, ...world };
  const bridge = installFakeBridge({
    check_microphone_permission: () => state.mic,
    request_microphone_permission: () => state.mic,
    check_accessibility_permission: () => state.trusted,
    open_settings_pane: () => null,
    set_auto_paste: () => null,
    "plugin:process|restart": () => null,
    ...handlers,
  });
  const onClose = vi.fn();
  const onComplete = vi.fn();
  const view = render(<PermissionSetupModal isOpen onClose={onClose} onComplete={onComplete} />);
  const reopen = async () => {
    view.rerender(<PermissionSetupModal isOpen={false} onClose={onClose} onComplete={onComplete} />);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    view.rerender(<PermissionSetupModal isOpen onClose={onClose} onComplete={onComplete} />);
    await act(async () => {});
  };
  return { bridge, state, onClose, onComplete, reopen };
}

const mic = () => within(screen.getByTestId("microphone-card"));
const accessibility = () => within(screen.getByTestId("accessibility-card"));
const buttonsOf = (card: ReturnType<typeof mic>) => card.queryAllByRole("button").map((b) => b.textContent);
const settle = () => act(async () => {});
const click = (element: HTMLElement) => act(async () => fireEvent.click(element));
/** The dialog as shown names what holds on a Linux desktop, no place or permission of a Mac. */
const expectDesktopWording = () => expect(screen.getByRole("dialog").textContent).not.toMatch(MACOS_ONLY_WORDING);

describe("PermissionSetupModal", () => {
  it.each<[string, PermissionStatus, boolean, string[], string[], boolean]>([
    ["nothing granted", "notDetermined", false, ["Enable Microphone"], ["Open Settings", "I've enabled it"], false],
    ["microphone granted", "granted", false, [], ["Open Settings", "I've enabled it"], true],
    ["both granted", "granted", true, [], [], true],
    ["microphone denied", "denied", true, ["Enable Microphone"], [], false],
  ])("opened with %s", async (_name, micStatus, trusted, micButtons, accessibilityButtons, canContinue) => {
    setup({ mic: micStatus, trusted });
    await settle();
    expect(buttonsOf(mic())).toEqual(micButtons);
    expect(buttonsOf(accessibility())).toEqual(accessibilityButtons);
    expect(mic().queryByText("✓ Granted") !== null).toBe(micStatus === "granted");
    expect(accessibility().queryByText("✓ Enabled") !== null).toBe(trusted);
    expect(screen.getByRole("button", { name: "Continue" }).hasAttribute("disabled")).toBe(!canContinue);
  });

  it("Continue with only the microphone closes without touching auto-paste", async () => {
    const { bridge, onComplete } = setup({ mic: "granted" });
    await settle();
    await click(screen.getByRole("button", { name: "Continue" }));
    expect(onComplete).toHaveBeenCalled();
    expect(bridge.callsOf("set_auto_paste")).toEqual([]);
  });

  it("Continue with both granted turns auto-paste on", async () => {
    const { bridge, onComplete } = setup({ mic: "granted", trusted: true });
    await settle();
    await click(screen.getByRole("button", { name: "Continue" }));
    expect(bridge.callsOf("set_auto_paste")).toEqual([{ enabled: true }]);
    expect(onComplete).toHaveBeenCalled();
  });

  it("a denied request opens the privacy pane and offers the settings route", async () => {
    const { bridge, state } = setup({ mic: "denied" });
    await settle();
    await click(mic().getByRole("button", { name: "Enable Microphone" }));
    expect(mic().getByText("Microphone access needed. Opening the sound settings...")).toBeInTheDocument();
    expectDesktopWording();
    expect(bridge.callsOf("open_settings_pane")).toEqual([{ pane: "microphone" }]);
    expect(buttonsOf(mic())).toEqual(["Open Settings", "I've enabled it"]);

    await click(mic().getByRole("button", { name: "I've enabled it" }));
    expect(mic().getByText("Microphone access still not enabled. Please check your desktop's sound settings.")).toBeInTheDocument();
    expectDesktopWording();
    state.mic = "granted";
    await click(mic().getByRole("button", { name: "I've enabled it" }));
    expect(mic().getByText("✓ Granted")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled();
  });

  it.each<[string, CommandHandlers, string]>([
    [
      "the pane cannot be opened",
      { open_settings_pane: () => { throw new Error("no pane"); } },
      "Please choose a microphone in your desktop's sound settings.",
    ],
    [
      "the request fails",
      { request_microphone_permission: () => { throw new Error("no device"); } },
      "Could not access microphone: no device",
    ],
  ])("shows a message when %s", async (_name, handlers, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    setup({ mic: "denied" }, handlers);
    await settle();
    await click(mic().getByRole("button", { name: "Enable Microphone" }));
    expect(mic().getByText(message)).toBeInTheDocument();
    expectDesktopWording();
    expect(buttonsOf(mic())).toEqual(["Open Settings", "I've enabled it"]);
  });

  it("disables the microphone buttons while the request runs", async () => {
    let answer: (status: PermissionStatus) => void = () => {};
    setup({}, { request_microphone_permission: () => new Promise((resolve) => (answer = resolve)) });
    await settle();
    fireEvent.click(mic().getByRole("button", { name: "Enable Microphone" }));
    await waitFor(() => expect(mic().getByRole("button", { name: "Checking..." })).toBeDisabled());
    expect(screen.getByRole("button", { name: "Continue" })).toBeDisabled();
    await act(async () => answer("granted"));
    expect(mic().getByText("✓ Granted")).toBeInTheDocument();
  });

  it("asks for a restart when pasting is still unavailable, and keeps the notice on reopening", async () => {
    const { bridge, reopen } = setup({ mic: "granted" });
    await settle();
    expectDesktopWording();
    await click(accessibility().getByRole("button", { name: "Open Settings" }));
    expect(bridge.callsOf("open_settings_pane")).toEqual([{ pane: "accessibility" }]);
    await click(accessibility().getByRole("button", { name: "I've enabled it" }));
    expect(accessibility().getByText(/^Talvo cannot send keystrokes in this session\. Restart it in an X11 session/)).toBeInTheDocument();
    expectDesktopWording();
    expect(buttonsOf(accessibility())).toEqual(["Restart talvo"]);
    await reopen();
    expect(buttonsOf(accessibility())).toEqual(["Restart talvo"]);
    await click(accessibility().getByRole("button", { name: "Restart talvo" }));
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("Skip for Now only closes; the next opening reads the permissions again", async () => {
    const { bridge, state, onClose, onComplete, reopen } = setup({ mic: "granted" });
    await settle();
    await click(screen.getByRole("button", { name: "Skip for Now" }));
    expect(onClose).toHaveBeenCalled();
    expect(onComplete).not.toHaveBeenCalled();
    state.mic = "denied";
    await reopen();
    expect(bridge.callsOf("check_microphone_permission")).toHaveLength(2);
    expect(buttonsOf(mic())).toEqual(["Enable Microphone"]);
  });

  it("logs a failed check and skips the Accessibility check", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = setup({}, { check_microphone_permission: () => { throw new Error("broken"); } });
    await settle();
    expect(console.error).toHaveBeenCalledWith("Failed to check permissions:", "broken");
    expect(bridge.callsOf("check_accessibility_permission")).toEqual([]);
  });
});
