import type { CommandArgs, CommandName, CommandResult, EventName, EventPayload } from "../api/contract";
import type { BridgeEvent, TalvoBridge } from "../lib/bridge";

/** Answers one command as the application would: its arguments in, its answer (or a promise of it) out. */
export type CommandHandler<C extends CommandName> = (args: CommandArgs<C>) => CommandResult<C> | PromiseLike<CommandResult<C>>;
/** Answers by command name; typed against the pages' command map, so a name it does not know does not compile. */
export type CommandHandlers = { [C in CommandName]?: CommandHandler<C> };

export interface FakeBridge {
  /** Every command call in order, as the page sent it (names the map does not know included). */
  calls: { command: string; args: Record<string, unknown> }[];
  /** Replaces or adds the answer of one command; a thrown error becomes a rejection with its text. */
  handle<C extends CommandName>(command: C, handler: CommandHandler<C>): void;
  /** Delivers an event to the page's listeners, as the back end would. */
  fire<E extends EventName>(event: E, payload: EventPayload<E>): void;
  /** Names of the events that have at least one listener now. */
  listenedEvents(): string[];
  callsOf<C extends CommandName>(command: C): CommandArgs<C>[];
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
  handlers: CommandHandlers = {},
  windowLabel: "main" | "overlay" = "main",
  { softwareRendering = false }: { softwareRendering?: boolean } = {},
): FakeBridge {
  // Keyed by the raw name: the page may send any text, and an unknown one is rejected.
  const table = new Map<string, (args: Record<string, unknown>) => unknown>();
  const listeners = new Map<string, Set<(e: BridgeEvent<unknown>) => void>>();
  const storage = new Map<string, string>();
  const calls: FakeBridge["calls"] = [];
  const emitted: FakeBridge["emitted"] = [];

  const put = <C extends CommandName>(command: C, handler: CommandHandler<C>) =>
    void table.set(command, handler as (args: Record<string, unknown>) => unknown);

  put("get_storage_item", (a) => storage.get(String(a.key)) ?? null);
  put("set_storage_item", (a) => {
    storage.set(String(a.key), String(a.value));
    return null;
  });
  put("remove_storage_item", (a) => {
    storage.delete(String(a.key));
    return null;
  });
  for (const [name, h] of Object.entries(handlers)) put(name as CommandName, h as CommandHandler<CommandName>);

  const bridge: TalvoBridge = {
    windowLabel,
    softwareRendering,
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
    handle: put,
    fire(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenedEvents: () => [...listeners.entries()].filter(([, s]) => s.size > 0).map(([k]) => k),
    callsOf: <C extends CommandName>(command: C) =>
      calls.filter((c) => c.command === command).map((c) => c.args as CommandArgs<C>),
    uninstall: () => {
      delete window.__TALVO__;
    },
  };
}
