import { useEffect, useState } from "react";
import type { HotkeyRegistration } from "../api/contract";
import { useBackendEvent } from "../api/events";
import { getHotkeyRegistration } from "../api/hotkey";

export type { HotkeyRegistration } from "../api/contract";

export const HOTKEY_REGISTRATION_EVENT = "hotkey-registration-changed" as const;

/**
 * The hotkey's registration as the back end reports it: read once, then followed through its
 * change event. Null until the first answer (and when it cannot be read), so nothing is claimed
 * either way before the back end has spoken.
 */
export function useHotkeyRegistration(): HotkeyRegistration | null {
  const [registration, setRegistration] = useState<HotkeyRegistration | null>(null);
  useBackendEvent(HOTKEY_REGISTRATION_EVENT, (changed) => setRegistration(changed));
  useEffect(() => {
    let alive = true;
    getHotkeyRegistration().then(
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
