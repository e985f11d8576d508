import { useEffect } from "react";
import { refreshSession } from "../../api/account";

export const REFRESH_AFTER_HIDDEN_MS = 10000;

/** Refreshes the session when the window is shown again after more than 10 s without use. */
export function useSessionRefresh() {
  useEffect(() => {
    let lastActive = Date.now();
    const onVisibility = () => {
      if (document.visibilityState !== "visible") return;
      if (Date.now() - lastActive > REFRESH_AFTER_HIDDEN_MS) {
        refreshSession().catch(() => undefined);
      }
      lastActive = Date.now();
    };
    const onFocus = () => {
      lastActive = Date.now();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
    };
  }, []);
}
