import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { beforeAll, describe, expect, it, vi } from "vitest";
import "../../i18n";
import StyleDropdown from "../StyleDropdown";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

const CUSTOM = [
  { id: "1", name: "Pirate", description: "Arr" },
  { id: "2", name: "Haiku", description: "5-7-5" },
];

function setup(value = "basic", customStyles = CUSTOM) {
  const onChange = vi.fn();
  render(<StyleDropdown value={value} onChange={onChange} customStyles={customStyles} />);
  return { onChange, field: screen.getByRole("combobox", { name: "Select transcription style" }) };
}

const optionNames = () => screen.queryAllByRole("option").map((o) => o.textContent);
const focusedName = () => document.querySelector(".flavor-option.focused")?.textContent ?? null;

describe("StyleDropdown", () => {
  it("lists exactly the three built-in styles without custom styles", () => {
    const { field } = setup("basic", []);
    fireEvent.click(field);
    expect(optionNames()).toEqual(["Raw", "Basic✓", "Professional"]);
    expect(document.querySelector(".flavor-divider")).toBeNull();
  });

  it("adds the custom styles under a divider and group label", () => {
    const { field } = setup("2");
    expect(field).toHaveTextContent("Haiku");
    fireEvent.click(field);
    expect(optionNames()).toEqual(["Raw", "Basic", "Professional", "Pirate", "Haiku✓"]);
    expect(document.querySelector(".flavor-group-label")).toHaveTextContent("Custom");
  });

  it("shows an unknown value as it is", () => {
    const { field } = setup("gone");
    expect(field).toHaveTextContent("gone");
  });

  it.each<[string, string[], string | null, boolean]>([
    ["Enter opens on the current value", ["Enter"], "Basic✓", true],
    ["ArrowDown opens on the first entry", ["ArrowDown"], "Raw", true],
    ["ArrowUp opens on the last entry", ["ArrowUp"], "Haiku", true],
    ["ArrowDown wraps from the last to the first", ["ArrowUp", "ArrowDown"], "Raw", true],
    ["ArrowUp wraps from the first to the last", ["ArrowDown", "ArrowUp"], "Haiku", true],
    ["Escape closes", ["ArrowDown", "Escape"], null, false],
    ["Tab closes", ["ArrowDown", "Tab"], null, false],
  ])("%s", async (_name, keys, focused, open) => {
    const { field } = setup();
    for (const key of keys) fireEvent.keyDown(field, { key });
    expect(field).toHaveAttribute("aria-expanded", String(open));
    // A closed list plays its exit animation before it leaves the page.
    await waitFor(() => expect(focusedName()).toBe(focused));
  });

  it("chooses the focused entry with Enter or Space", () => {
    const { field, onChange } = setup();
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: " " });
    expect(onChange).toHaveBeenCalledWith("professional");
    expect(field).toHaveAttribute("aria-expanded", "false");
  });

  it("keeps Enter and the arrows from the page", () => {
    const { field } = setup();
    const pageHandler = vi.fn();
    document.addEventListener("keydown", pageHandler);
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "Enter" });
    document.removeEventListener("keydown", pageHandler);
    expect(pageHandler).not.toHaveBeenCalled();
  });

  it("chooses by click and closes on a press outside", () => {
    const { field, onChange } = setup();
    fireEvent.click(field);
    fireEvent.click(screen.getByText("Pirate"));
    expect(onChange).toHaveBeenCalledWith("1");
    fireEvent.click(field);
    expect(field).toHaveAttribute("aria-expanded", "true");
    fireEvent.mouseDown(document.body);
    expect(field).toHaveAttribute("aria-expanded", "false");
  });
});
