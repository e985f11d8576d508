import { useEffect } from "react";
import type { AccountSetters, ProfileStatus } from "./types";

export const PROFILE_LOAD_TIMEOUT_MS = 15000;

/**
 * Shows the retry screen when the profile has been loading for 15 s. Runs while the profile is
 * loading and the retry screen is not shown, so a retry (which hides the screen while the status
 * stays loading) starts a new timer.
 */
export function useProfileLoadTimeout(
  profileStatus: ProfileStatus,
  profileLoadTimedOut: boolean,
  { setProfileLoadTimedOut, setIsProfileRetrying }: Pick<AccountSetters, "setProfileLoadTimedOut" | "setIsProfileRetrying">,
) {
  useEffect(() => {
    if (profileStatus !== "loading" || profileLoadTimedOut) return;
    const timer = setTimeout(() => {
      console.warn("[App] Profile load timed out after 15 s, showing the retry screen");
      setProfileLoadTimedOut(true);
      // A retry that is still waiting is given up, so the screen's button works again.
      setIsProfileRetrying(false);
    }, PROFILE_LOAD_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [profileStatus, profileLoadTimedOut, setProfileLoadTimedOut, setIsProfileRetrying]);
}
