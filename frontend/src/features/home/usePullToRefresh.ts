import { useEffect, useRef, useState } from "react";
import type { RefObject, TouchEvent } from "react";
import { reloadPage } from "../../utils/page";

const PULL_DISTANCE_PX = 100;
const RELOAD_AFTER_MS = 200;

/**
 * Pull to refresh: a touch that starts with the container scrolled to the top and pulls down
 * 100 px shows the indicator, and letting go reloads the page.
 */
export function usePullToRefresh(containerRef: RefObject<HTMLElement | null>) {
  const [refreshing, setRefreshing] = useState(false);
  const touchStartY = useRef<number | null>(null);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => window.clearTimeout(timer));
  }, []);

  const onTouchStart = (event: TouchEvent) => {
    touchStartY.current = (containerRef.current?.scrollTop ?? 0) === 0 ? event.touches[0].clientY : null;
  };
  const onTouchMove = (event: TouchEvent) => {
    if (touchStartY.current === null || (containerRef.current?.scrollTop ?? 0) > 5) return;
    if (event.touches[0].clientY - touchStartY.current > PULL_DISTANCE_PX) setRefreshing(true);
  };
  const onTouchEnd = () => {
    touchStartY.current = null;
    if (refreshing) timers.current.push(window.setTimeout(reloadPage, RELOAD_AFTER_MS));
  };

  return { refreshing, touchHandlers: { onTouchStart, onTouchMove, onTouchEnd } };
}
