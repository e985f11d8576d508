// The one module that talks to the shell's page bridge. Pages import these functions and never
// touch window.__TALVO__ themselves.

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface TalvoBridge {
  windowLabel: "main" | "overlay";
  invoke<T>(command: string, args?: object): Promise<T>;
  listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __TALVO__?: TalvoBridge;
  }
}

function bridge(): TalvoBridge {
  const b = window.__TALVO__;
  if (!b) {
    throw new Error("The application bridge is not available on this page");
  }
  return b;
}

/** Runs a back-end or shell command; rejects with the error text. */
export function invoke<T>(command: string, args?: object): Promise<T> {
  try {
    return bridge().invoke<T>(command, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

/** Subscribes to an application event; resolves to the function that unsubscribes. */
export async function listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

export function windowLabel(): "main" | "overlay" | undefined {
  return window.__TALVO__?.windowLabel;
}

/** Hides the calling window (or the named one). */
export function hideWindow(label?: string): Promise<void> {
  return invoke<void>("plugin:window|hide", label ? { label } : {});
}

export function showWindow(label?: string): Promise<void> {
  return invoke<void>("plugin:window|show", label ? { label } : {});
}

/** Closing the main window only hides it, so a page "closes" its window by hiding it. */
export function closeWindow(): Promise<void> {
  return hideWindow();
}

export function setWindowPosition(label: string, x: number, y: number): Promise<void> {
  return invoke<void>("plugin:window|set_position", { label, x, y });
}

export interface Monitor {
  name?: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export function currentMonitor(label?: string): Promise<Monitor | null> {
  return invoke<Monitor | null>("plugin:window|current_monitor", label ? { label } : {});
}

export function primaryMonitor(label?: string): Promise<Monitor | null> {
  return invoke<Monitor | null>("plugin:window|primary_monitor", label ? { label } : {});
}

export function restartProcess(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

export function writeClipboardText(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard-manager|write_text", { text });
}

export function readClipboardText(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text");
}

export function getAppVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export type DialogKind = "info" | "warning" | "error";

export function askDialog(message: string, title?: string, kind?: DialogKind): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", { message, title, kind });
}

export function confirmDialog(message: string, title?: string, kind?: DialogKind): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|confirm", { message, title, kind });
}

export function messageDialog(message: string, title?: string, kind?: DialogKind): Promise<void> {
  return invoke<void>("plugin:dialog|message", { message, title, kind });
}
