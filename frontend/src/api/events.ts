import { useEffect } from "react";
import { useLatest } from "../hooks/useLatest";
import { listen, type UnlistenFn } from "../lib/bridge";
import type { EventName, EventPayload } from "./contract";

/** Subscribes to one back-end event; resolves to the function that unsubscribes. */
export function onBackendEvent<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): Promise<UnlistenFn> {
  return listen(event, (e) => handler(e.payload));
}

/**
 * Listens to a back-end event, or to a list of them, for as long as the component lives; the
 * latest `handler` is called with each payload and the event's name. A list is registered one
 * name at a time, in its order, each registration awaited before the next. A registration that
 * fails is logged and leaves only that event unheard.
 */
export function useBackendEvent<E extends EventName>(
  events: E | readonly E[],
  handler: (payload: EventPayload<E>, event: E) => void,
): void {
  const latest = useLatest(handler);
  // Compared by the names, so a list written in place does not subscribe anew on every render.
  const names = typeof events === "string" ? events : events.join(" ");
  useEffect(() => {
    let alive = true;
    const unlisteners: UnlistenFn[] = [];
    void (async () => {
      for (const event of names.split(" ") as E[]) {
        if (!alive) return;
        try {
          const unlisten = await onBackendEvent(event, (payload) => latest.current(payload, event));
          if (!alive) {
            unlisten();
            return;
          }
          unlisteners.push(unlisten);
        } catch (error) {
          console.error(`Failed to listen to ${event}:`, error);
        }
      }
    })();
    return () => {
      alive = false;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [names, latest]);
}
