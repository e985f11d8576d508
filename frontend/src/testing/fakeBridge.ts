import type { BridgeEvent, TalvoBridge } from "../lib/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  /** Every command call in order. */
  calls: { command: string; args: Record<string, unknown> }[];
  /** Replaces or adds the answer of one command; a thrown error becomes a rejection with its text. */
  handle(command: string, handler: CommandHandler): void;
  /** Delivers an event to the page's listeners, as the back end would. */
  fire<T>(event: string, payload: T): void;
  /** Names of the events that have at least one listener now. */
  listenedEvents(): string[];
  callsOf(command: string): Record<string, unknown>[];
  /** The fake key-value storage behind the storage commands. */
  storage: Map<string, string>;
  emitted: { event: string; payload: unknown }[];
  uninstall(): void;
}

/**
 * Installs an in-memory stand-in for the shell's bridge on window.__TALVO__: the storage commands
 * work on a map, unknown commands are rejected like the real dispatcher rejects them.
 */
export function installFakeBridge(
  handlers: Record<string, CommandHandler> = {},
  windowLabel: "main" | "overlay" = "main",
): FakeBridge {
  const table = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(e: BridgeEvent<unknown>) => void>>();
  const storage = new Map<string, string>();
  const calls: FakeBridge["calls"] = [];
  const emitted: FakeBridge["emitted"] = [];

  table.set("get_storage_item", (a) => storage.get(String(a.key)) ?? null);
  table.set("set_storage_item", (a) => {
    storage.set(String(a.key), String(a.value));
    return null;
  });
  table.set("remove_storage_item", (a) => {
    storage.delete(String(a.key));
    return null;
  });
  for (const [name, h] of Object.entries(handlers)) table.set(name, h);

  const bridge: TalvoBridge = {
    windowLabel,
    invoke<T>(command: string, args?: object): Promise<T> {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ command, args: a });
      const h = table.get(command);
      if (!h) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(h(a)).then(
          (v) => v as T,
          (e) => Promise.reject(e instanceof Error ? e.message : e),
        );
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : String(e));
      }
    },
    listen<T>(event: string, handler: (e: BridgeEvent<T>) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = handler as (e: BridgeEvent<unknown>) => void;
      set.add(h);
      return Promise.resolve(() => {
        set!.delete(h);
      });
    },
    emit(event: string, payload?: unknown) {
      emitted.push({ event, payload });
      return Promise.resolve();
    },
  };
  window.__TALVO__ = bridge;

  return {
    calls,
    storage,
    emitted,
    handle: (command, handler) => void table.set(command, handler),
    fire<T>(event: string, payload: T) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenedEvents: () => [...listeners.entries()].filter(([, s]) => s.size > 0).map(([k]) => k),
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    uninstall: () => {
      delete window.__TALVO__;
    },
  };
}
