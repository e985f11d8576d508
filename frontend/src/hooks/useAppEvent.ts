import { useEffect, useRef } from "react";
import { listen } from "../lib/bridge";
import type { UnlistenFn } from "../lib/bridge";

/**
 * Listens to a back-end event for as long as the component lives; the latest `handler` is
 * called with each payload. A registration that fails is logged and leaves the event unheard.
 */
export function useAppEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let alive = true;
    let unlisten: UnlistenFn | undefined;
    listen<T>(event, (e) => latest.current(e.payload))
      .then((stop) => {
        if (alive) unlisten = stop;
        else stop();
      })
      .catch((error) => console.error(`Failed to listen to ${event}:`, error));
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [event]);
}
