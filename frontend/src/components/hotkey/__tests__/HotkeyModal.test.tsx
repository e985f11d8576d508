import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge, type CommandHandler } from "../../../testing/fakeBridge";
import HotkeyModal from "../HotkeyModal";

type Key = { key: string; code: string; metaKey?: boolean; altKey?: boolean; ctrlKey?: boolean; shiftKey?: boolean };

function setup(setHotkey: CommandHandler<"set_hotkey"> = (a) => `Hotkey set to ${a.hotkey}`) {
  const bridge = installFakeBridge({ set_hotkey: setHotkey });
  const onClose = vi.fn();
  const onHotkeyChange = vi.fn();
  const view = render(
    <HotkeyModal isOpen onClose={onClose} currentHotkey="Alt+Space" onHotkeyChange={onHotkeyChange} />,
  );
  return { bridge, onClose, onHotkeyChange, view };
}

const display = () => screen.getByTestId("hotkey-display").textContent;
const saveButton = () => screen.getByRole("button", { name: "Save Hotkey" });
const startCapture = () => fireEvent.click(screen.getByTestId("hotkey-capture"));
const down = (key: Key) => fireEvent.keyDown(window, key);
const up = (key: Key) => fireEvent.keyUp(window, key);

const CMD = { key: "Meta", code: "MetaLeft" };
const SHIFT = { key: "Shift", code: "ShiftLeft" };
const K = { key: "k", code: "KeyK" };

describe("HotkeyModal", () => {
  it("shows the current hotkey until something is captured", () => {
    setup();
    expect(display()).toBe("Alt + Space");
    expect(screen.getByText("Click to change")).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
  });

  it.each<[string, Array<["down" | "up", Key]>, string, boolean, boolean]>([
    ["a lone letter keeps capturing", [["down", K], ["up", K]], "K", true, false],
    [
      "Cmd+Shift+K pressed and released",
      [["down", { ...CMD, metaKey: true }], ["down", { ...SHIFT, metaKey: true, shiftKey: true }], ["down", { ...K, metaKey: true, shiftKey: true }], ["up", { ...K, metaKey: true, shiftKey: true }]],
      "Shift + Super + K",
      false,
      true,
    ],
    [
      "Cmd and Shift held and released without a key",
      [["down", { ...CMD, metaKey: true }], ["down", { ...SHIFT, metaKey: true, shiftKey: true }], ["up", { ...SHIFT, metaKey: true }]],
      "Shift + Super",
      false,
      true,
    ],
    ["Ctrl+Space", [["down", { key: " ", code: "Space", ctrlKey: true }], ["up", { key: " ", code: "Space", ctrlKey: true }]], "Ctrl + Space", false, true],
  ])("%s", (_name, events, shown, stillCapturing, canSave) => {
    setup();
    startCapture();
    expect(screen.getByText("Press your desired key combination...")).toBeInTheDocument();
    for (const [kind, key] of events) (kind === "down" ? down : up)(key);
    expect(display()).toBe(shown);
    expect(screen.getByTestId("hotkey-capture").getAttribute("data-capturing")).toBe(String(stillCapturing));
    expect(saveButton().hasAttribute("disabled")).toBe(!canSave);
  });

  it("keeps captured keys from reaching the page", () => {
    setup();
    const pageHandler = vi.fn();
    document.addEventListener("keydown", pageHandler);
    startCapture();
    down(K);
    document.removeEventListener("keydown", pageHandler);
    expect(pageHandler).not.toHaveBeenCalled();
  });

  it("ignores keys while not capturing", () => {
    setup();
    down({ ...K, ctrlKey: true });
    expect(display()).toBe("Alt + Space");
  });

  it("saves the combination in modifier order and closes", async () => {
    const { bridge, onClose, onHotkeyChange } = setup();
    startCapture();
    down({ key: "j", code: "KeyJ", shiftKey: true, altKey: true });
    up({ key: "j", code: "KeyJ", shiftKey: true, altKey: true });
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(bridge.callsOf("set_hotkey")).toEqual([{ app: null, hotkey: "Alt+Shift+J" }]);
    expect(onHotkeyChange).toHaveBeenCalledWith("Alt+Shift+J");
    expect(onClose).toHaveBeenCalled();
  });

  it("shows the back end's refusal and stays open", async () => {
    const { onClose, onHotkeyChange } = setup(() => {
      throw new Error("Invalid hotkey format: Cmd+Shift");
    });
    startCapture();
    down({ ...CMD, metaKey: true });
    down({ ...SHIFT, metaKey: true, shiftKey: true });
    up({ ...SHIFT, metaKey: true });
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to set hotkey: Invalid hotkey format: Cmd+Shift");
    expect(onHotkeyChange).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    startCapture();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("closes from Cancel and from the overlay, and starts afresh on reopening", () => {
    const { onClose, view } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByTestId("hotkey-modal-overlay"));
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(2);

    startCapture();
    down(K);
    const props = { onClose, currentHotkey: "Alt+Space", onHotkeyChange: vi.fn() };
    view.rerender(<HotkeyModal isOpen={false} {...props} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    down({ key: "x", code: "KeyX" });
    view.rerender(<HotkeyModal isOpen {...props} />);
    expect(display()).toBe("Alt + Space");
    expect(screen.getByText("Click to change")).toBeInTheDocument();
  });
});
