import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import { useAppEvent } from "./useAppEvent";

/** Whether the back end could register the configured hotkey with the desktop, and why not. */
export interface HotkeyRegistration {
  registered: boolean;
  error: string | null;
}

export const HOTKEY_REGISTRATION_EVENT = "hotkey-registration-changed";

/**
 * The hotkey's registration as the back end reports it: read once, then followed through its
 * change event. Null until the first answer (and when it cannot be read), so nothing is claimed
 * either way before the back end has spoken.
 */
export function useHotkeyRegistration(): HotkeyRegistration | null {
  const [registration, setRegistration] = useState<HotkeyRegistration | null>(null);
  useAppEvent<HotkeyRegistration>(HOTKEY_REGISTRATION_EVENT, setRegistration);
  useEffect(() => {
    let alive = true;
    invoke<HotkeyRegistration>("get_hotkey_registration").then(
      (answer) => {
        // An event that came in meanwhile is newer than this answer.
        if (alive) setRegistration((current) => current ?? answer);
      },
      (error) => console.error("[Hotkey] Failed to read the hotkey registration:", error),
    );
    return () => {
      alive = false;
    };
  }, []);
  return registration;
}
