import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * A ref that holds `value` as of the latest committed render, for listeners, timers and animation
 * frames that are set up once but must call or read the current props.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}
