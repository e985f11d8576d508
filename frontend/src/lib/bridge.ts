// The one module that talks to the shell's page bridge. Pages never touch window.__TALVO__: they
// call the typed functions of src/api, which come here. Commands and events are typed by the
// maps of src/api/contract.ts, so a name that the maps do not know does not compile.

import type { CommandArgList, CommandName, CommandResult, EventName, EventPayload } from "../api/contract";

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface TalvoBridge {
  windowLabel: "main" | "overlay";
  /** OpenGL renders on the processor (no graphics card): the page leaves out its costliest effects. */
  softwareRendering: boolean;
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
export function invoke<C extends CommandName>(command: C, ...[args]: CommandArgList<C>): Promise<CommandResult<C>> {
  try {
    return bridge().invoke<CommandResult<C>>(command, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

/** Subscribes to an application event; resolves to the function that unsubscribes. */
export async function listen<E extends EventName>(
  event: E,
  handler: (e: BridgeEvent<EventPayload<E>>) => void,
): Promise<UnlistenFn> {
  return bridge().listen<EventPayload<E>>(event, handler);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

export function windowLabel(): "main" | "overlay" | undefined {
  return window.__TALVO__?.windowLabel;
}

/** False where there is no bridge (a page opened outside the application). */
export function softwareRendering(): boolean {
  return window.__TALVO__?.softwareRendering === true;
}
