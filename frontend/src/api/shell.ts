import { invoke } from "../lib/bridge";
import type { DialogKind } from "./contract";

// The shell's own commands (shell/BRIDGE.md): windows, process, clipboard, version, links, dialogs.

/** Hides the calling window (or the named one). */
export function hideWindow(label?: string) {
  return invoke("plugin:window|hide", label ? { label } : {});
}

export function showWindow(label?: string) {
  return invoke("plugin:window|show", label ? { label } : {});
}

/** Closing the main window only hides it, so a page "closes" its window by hiding it. */
export function closeWindow() {
  return hideWindow();
}

export function setWindowPosition(label: string, x: number, y: number) {
  return invoke("plugin:window|set_position", { label, x, y });
}

export function currentMonitor(label?: string) {
  return invoke("plugin:window|current_monitor", label ? { label } : {});
}

export function primaryMonitor(label?: string) {
  return invoke("plugin:window|primary_monitor", label ? { label } : {});
}

export function restartProcess() {
  return invoke("plugin:process|restart");
}

export function writeClipboardText(text: string) {
  return invoke("plugin:clipboard-manager|write_text", { text });
}

export function readClipboardText() {
  return invoke("plugin:clipboard-manager|read_text");
}

export function getAppVersion() {
  return invoke("plugin:app|version");
}

export function openUrl(url: string) {
  return invoke("plugin:opener|open_url", { url });
}

export function askDialog(message: string, title?: string, kind?: DialogKind) {
  return invoke("plugin:dialog|ask", { message, title, kind });
}

export function confirmDialog(message: string, title?: string, kind?: DialogKind) {
  return invoke("plugin:dialog|confirm", { message, title, kind });
}

export function messageDialog(message: string, title?: string, kind?: DialogKind) {
  return invoke("plugin:dialog|message", { message, title, kind });
}
