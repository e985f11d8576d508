import { describe, expect, it } from "vitest";
import { captureCombination, formatHotkey, formatHotkeyForDialog } from "../formatHotkey";
import type { CapturedKey } from "../formatHotkey";

describe("formatHotkey", () => {
  // As the desktop writes shortcuts: the modifiers' own names, in the order Ctrl, Alt, Shift, Super.
  it.each([
    ["Alt+Space", "Alt+Space"],
    ["Alt+Ctrl+D", "Ctrl+Alt+D"],
    ["Ctrl+Shift+Space", "Ctrl+Shift+Space"],
    ["Cmd+Shift+K", "Shift+Super+K"],
    ["Shift+Super+Alt+Ctrl+K", "Ctrl+Alt+Shift+Super+K"],
    ["Meta+V", "Super+V"],
    ["Command+Option+Control+Return", "Ctrl+Alt+Super+Return"],
    ["  alt + space ", "Alt+Space"],
    ["Alt+Alt+K", "Alt+K"],
    ["Alt++Space", "Alt+Space"],
    ["Space+Alt", "Alt+Space"],
    ["F5", "F5"],
    ["", ""],
  ])("%j shows as %j", (text, shown) => {
    expect(formatHotkey(text)).toBe(shown);
  });

  it("puts a spaced plus between the parts in the dialog", () => {
    expect(formatHotkeyForDialog("Alt+Ctrl+D")).toBe("Ctrl + Alt + D");
  });

  it("shows no macOS key symbol for any modifier name", () => {
    const names = ["Alt", "Option", "Ctrl", "Control", "Shift", "Cmd", "Command", "Meta", "Super"];
    for (const name of names) expect(formatHotkey(`${name}+K`)).toMatch(/^(Ctrl|Alt|Shift|Super)\+K$/);
  });
});

const key = (overrides: Partial<CapturedKey>): CapturedKey => ({
  key: "",
  code: "",
  metaKey: false,
  altKey: false,
  ctrlKey: false,
  shiftKey: false,
  ...overrides,
});

describe("captureCombination", () => {
  it.each<[string, CapturedKey, boolean, string[]]>([
    ["letter by its position", key({ key: "k", code: "KeyK" }), false, ["K"]],
    ["letter with all modifiers in order", key({ key: "k", code: "KeyK", shiftKey: true, ctrlKey: true, altKey: true, metaKey: true }), false, ["Cmd", "Alt", "Ctrl", "Shift", "K"]],
    ["letter typed as another character under Alt", key({ key: "å", code: "KeyA", altKey: true }), false, ["Alt", "A"]],
    ["space bar", key({ key: " ", code: "Space", altKey: true }), false, ["Alt", "Space"]],
    ["digit under Shift", key({ key: "!", code: "Digit1", shiftKey: true }), false, ["Shift", "1"]],
    ["named key", key({ key: "F5", code: "F5", ctrlKey: true }), false, ["Ctrl", "F5"]],
    ["punctuation upper-cased", key({ key: ";", code: "Semicolon" }), false, [";"]],
    ["bare modifier press", key({ key: "Shift", code: "ShiftLeft", shiftKey: true, metaKey: true }), false, ["Cmd", "Shift"]],
    ["release of Shift while Cmd is held", key({ key: "Shift", code: "ShiftLeft", metaKey: true }), true, ["Cmd", "Shift"]],
    ["release of a letter", key({ key: "k", code: "KeyK" }), true, ["K"]],
    ["release of Control alone", key({ key: "Control", code: "ControlLeft" }), true, ["Ctrl"]],
  ])("%s", (_name, event, isRelease, expected) => {
    expect(captureCombination(event, isRelease)).toEqual(expected);
  });
});
