import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import type { HotkeyRegistration } from "../../../api/contract";
import { installFakeBridge } from "../../../testing/fakeBridge";
import HotkeyRegistrationNotice from "../HotkeyRegistrationNotice";

const TAKEN = { registered: false, error: "Shortcut Alt+Space is already taken by another application" };
const WORKING = { registered: true, error: null };
const TAKEN_TEXT =
  "This hotkey does not work: Shortcut Alt+Space is already taken by another application. Choose another one with Change.";

const notice = () => screen.queryByTestId("hotkey-not-registered")?.textContent ?? null;
const settle = () => act(async () => {});

afterEach(() => vi.restoreAllMocks());

describe("HotkeyRegistrationNotice", () => {
  it.each<[string, () => HotkeyRegistration, string | null, boolean]>([
    ["registered: nothing to say", () => WORKING, null, false],
    ["refused: the reason", () => TAKEN, TAKEN_TEXT, false],
    ["a text that does not parse", () => ({ registered: false, error: "Invalid hotkey format: Alt+" }),
      "This hotkey does not work: Invalid hotkey format: Alt+. Choose another one with Change.", false],
    ["the back end cannot be asked: no claim either way, a console line", () => {
      throw new Error("Command get_hotkey_registration not found");
    }, null, true],
  ])("%s", async (_name, answer, shown, logged) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({ get_hotkey_registration: answer });
    render(<HotkeyRegistrationNotice />);
    await settle();
    expect(notice()).toBe(shown);
    expect(error.mock.calls.some((call) => String(call[0]).startsWith("[Hotkey]"))).toBe(logged);
  });

  it("follows every change the back end reports, and an event beats an older answer", async () => {
    let answer: (value: HotkeyRegistration) => void = () => {};
    const bridge = installFakeBridge({ get_hotkey_registration: () => new Promise((resolve) => (answer = resolve)) });
    render(<HotkeyRegistrationNotice />);
    await settle();
    expect(notice()).toBeNull();
    // A failed set_hotkey while the first answer is still on its way: the event is the newer word.
    act(() => bridge.fire("hotkey-registration-changed", TAKEN));
    await act(async () => answer(WORKING));
    expect(notice()).toBe(TAKEN_TEXT);
    act(() => bridge.fire("hotkey-registration-changed", WORKING));
    expect(notice()).toBeNull();
    act(() => bridge.fire("hotkey-registration-changed", TAKEN));
    expect(notice()).toBe(TAKEN_TEXT);
  });
});
