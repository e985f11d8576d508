/**
 * The modifiers as a Linux desktop writes them, in its order, with every name of the hotkey grammar
 * that means each (the grammar compares names without regard to case).
 */
const MODIFIERS: ReadonlyArray<[shown: string, names: readonly string[]]> = [
  ["Ctrl", ["ctrl", "control"]],
  ["Alt", ["alt", "option"]],
  ["Shift", ["shift"]],
  ["Super", ["super", "cmd", "command", "meta"]],
];

const modifierNamed = (piece: string) => MODIFIERS.find(([, names]) => names.includes(piece.toLowerCase()));

/** A key's name with a capital first letter, as key labels are written ("space" shows as "Space"). */
const keyLabel = (piece: string) => piece.charAt(0).toUpperCase() + piece.slice(1);

/** The parts to show: each modifier once, in the desktop's order, then the keys as written. */
function displayParts(hotkey: string): string[] {
  const pieces = hotkey
    .split("+")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
  const modifiers = MODIFIERS.filter((modifier) => pieces.some((piece) => modifierNamed(piece) === modifier));
  const keys = pieces.filter((piece) => !modifierNamed(piece)).map(keyLabel);
  return [...modifiers.map(([shown]) => shown), ...keys];
}

/** A hotkey text as the desktop writes shortcuts: "Alt+ctrl+d" and "Cmd+Shift+K" show as "Ctrl+Alt+D" and "Shift+Super+K". */
export function formatHotkey(hotkey: string): string {
  return displayParts(hotkey).join("+");
}

/** The hotkey dialog's large display: the same parts with a spaced plus between them. */
export function formatHotkeyForDialog(hotkey: string): string {
  return displayParts(hotkey).join(" + ");
}

/** The parts of a key event that the capture reads (a KeyboardEvent satisfies it). */
export interface CapturedKey {
  key: string;
  code: string;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_KEYS = new Set(["Meta", "OS", "Alt", "AltGraph", "Control", "Shift", "Super", "Hyper"]);
const MODIFIER_NAMES = new Set(["Cmd", "Alt", "Ctrl", "Shift", "Meta", "Control", "Super", "Option", "Command"]);

/** The key part of a captured combination, or null when the event is a bare modifier. */
function keyName(event: CapturedKey): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  if (event.code === "Space" || event.key === " ") return "Space";
  if (/^Key[A-Z]$/.test(event.code)) return event.code.slice(3);
  if (/^Digit[0-9]$/.test(event.code)) return event.code.slice(5);
  const value = event.key.length === 1 ? event.key.toUpperCase() : event.key;
  return MODIFIER_NAMES.has(value) ? null : value;
}

const RELEASED_MODIFIER_FLAG = new Map<string, "metaKey" | "altKey" | "ctrlKey" | "shiftKey">([
  ["Meta", "metaKey"],
  ["OS", "metaKey"],
  ["Super", "metaKey"],
  ["Hyper", "metaKey"],
  ["Alt", "altKey"],
  ["AltGraph", "altKey"],
  ["Control", "ctrlKey"],
  ["Shift", "shiftKey"],
]);

/**
 * The combination one key event describes: held modifiers in the order Cmd, Alt, Ctrl, Shift,
 * then the key unless the key is itself a modifier. On a release the browser already reports
 * the released modifier as up, so `isRelease` counts it as held: releasing Cmd+Shift captures
 * both parts.
 */
export function captureCombination(event: CapturedKey, isRelease = false): string[] {
  const flags = {
    metaKey: event.metaKey,
    altKey: event.altKey,
    ctrlKey: event.ctrlKey,
    shiftKey: event.shiftKey,
  };
  const released = isRelease ? RELEASED_MODIFIER_FLAG.get(event.key) : undefined;
  if (released) flags[released] = true;
  const parts: string[] = [];
  if (flags.metaKey) parts.push("Cmd");
  if (flags.altKey) parts.push("Alt");
  if (flags.ctrlKey) parts.push("Ctrl");
  if (flags.shiftKey) parts.push("Shift");
  const key = keyName(event);
  if (key !== null) parts.push(key);
  return parts;
}
