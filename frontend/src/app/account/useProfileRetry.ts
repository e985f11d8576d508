import { useCallback } from "react";
import { getSession } from "../../api/account";
import { fetchProfile, PROFILE_RETRY_TIMEOUT_MS } from "./profile";
import type { AccountSetters } from "./types";

/** The retry screen's action: reads the profile of the stored session once more, with a longer wait. */
export function useProfileRetry(setters: AccountSetters): () => Promise<void> {
  const { setIsProfileRetrying, setProfileLoadTimedOut, setProfileStatus, setIsAuthenticated } = setters;
  return useCallback(async () => {
    console.log("[App] Retrying connection...");
    setIsProfileRetrying(true);
    setProfileLoadTimedOut(false);
    setProfileStatus("loading");
    try {
      const { data } = await getSession();
      const user = data.session?.user;
      if (!user) {
        console.error("[App] No session found on retry");
        setIsAuthenticated(false);
        setProfileStatus("unknown");
        setIsProfileRetrying(false);
        return;
      }
      console.log("[App] Session found, loading profile...");
      try {
        await fetchProfile(user.id, PROFILE_RETRY_TIMEOUT_MS, "Profile load timeout");
      } catch (error) {
        if (!(error instanceof Error && error.message === "Profile load timeout")) {
          console.error("[App] Profile load error on retry:", error);
        }
        throw error;
      }
      console.log("[App] Profile loaded on retry");
      setProfileStatus("loaded");
      setIsProfileRetrying(false);
    } catch (error) {
      console.error("[App] Retry failed:", error);
      setProfileLoadTimedOut(true);
      setIsProfileRetrying(false);
    }
  }, [setIsProfileRetrying, setProfileLoadTimedOut, setProfileStatus, setIsAuthenticated]);
}
