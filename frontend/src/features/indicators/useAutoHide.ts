import { useEffect } from "react";
import { useLatest } from "../../hooks/useLatest";
import { autoHideDelay } from "./dictationStatus";
import type { IndicatorStatus } from "./dictationStatus";

/**
 * Calls `onExpire` once a result has been on screen for its time (1.5 s, 2.5 s for a warning).
 * Any change of status before then cancels the pending call.
 */
export function useAutoHide(status: IndicatorStatus, onExpire: () => void): void {
  const latest = useLatest(onExpire);
  useEffect(() => {
    const delay = autoHideDelay(status);
    if (delay === null) return undefined;
    const timer = window.setTimeout(() => latest.current(), delay);
    return () => window.clearTimeout(timer);
  }, [status, latest]);
}
