import { useCallback, useEffect, useRef, useState } from "react";
import { getSession, onAuthStateChange, refreshSession, signOut, type AuthChangeEvent, type Session } from "../api/account";
import { fetchProfile, loadProfileWithRetry, PROFILE_RETRY_TIMEOUT_MS } from "./profile";

export type ProfileStatus = "unknown" | "loading" | "loaded";

export const AUTH_FALLBACK_MS = 5000;
export const PROFILE_LOAD_TIMEOUT_MS = 15000;
export const REFRESH_AFTER_HIDDEN_MS = 10000;

/**
 * The account state of the main window: whether a session exists, whether the signed-in user's
 * profile is loaded and says onboarding is done, and the timers that keep the window from waiting forever.
 */
export function useAccountSession() {
  // null: not known yet.
  const [isOnboarded, setIsOnboarded] = useState<boolean | null>(null);
  const [isAuthenticated, setIsAuthenticated] = useState<boolean | null>(null);
  const [profileStatus, setProfileStatusState] = useState<ProfileStatus>("unknown");
  const [profileLoadTimedOut, setProfileLoadTimedOut] = useState(false);
  const [isProfileRetrying, setIsProfileRetrying] = useState(false);
  const profileStatusRef = useRef<ProfileStatus>("unknown");

  const setProfileStatus = useCallback((status: ProfileStatus) => {
    profileStatusRef.current = status;
    setProfileStatusState(status);
  }, []);

  useEffect(() => {
    const onCompleted = () => {
      console.log("[App] Onboarding completed event received, updating state");
      setIsOnboarded(true);
    };
    window.addEventListener("onboarding-completed", onCompleted);
    return () => window.removeEventListener("onboarding-completed", onCompleted);
  }, []);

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

  useEffect(() => {
    let active = true;
    const fallback = setTimeout(() => {
      console.log("[App] Auth timeout - assuming no session");
      setIsAuthenticated(false);
      setIsOnboarded(false);
    }, AUTH_FALLBACK_MS);

    const signedOut = () => {
      setIsAuthenticated(false);
      setIsOnboarded(false);
      setProfileStatus("unknown");
    };

    async function handle(event: AuthChangeEvent, session: Session | null) {
      if (!active) return;
      console.log("[App] Auth event:", event, { hasSession: !!session });
      if (event === "SIGNED_OUT") return signedOut();
      if (event === "INITIAL_SESSION" && !session) {
        setIsAuthenticated(false);
        setIsOnboarded(false);
        return;
      }
      const carriesSession = event === "SIGNED_IN" || event === "INITIAL_SESSION" || event === "TOKEN_REFRESHED";
      if (!carriesSession || !session) return;
      if (event === "TOKEN_REFRESHED" && profileStatusRef.current === "loaded") return;
      if (event === "INITIAL_SESSION") {
        try {
          const { error } = await refreshSession();
          if (error) {
            console.warn("[App] Session invalid, signing out");
            await signOut().catch(() => undefined);
            if (active) signedOut();
            return;
          }
        } catch {
          // A refresh that throws leaves the stored session as it is.
        }
      }
      if (!active) return;
      setIsAuthenticated(true);
      if (profileStatusRef.current !== "loaded") setProfileStatus("loading");
      const answer = await loadProfileWithRetry(session.user.id);
      if (!active || !answer) return;
      setIsOnboarded(answer.kind === "row" && answer.row.onboarding_completed === true);
      setProfileStatus("loaded");
    }

    const unsubscribe = onAuthStateChange((event, session) => {
      clearTimeout(fallback);
      // Deferred: library calls made inside its own callback would wait on the lock it holds.
      setTimeout(() => void handle(event, session), 0);
    });
    return () => {
      active = false;
      clearTimeout(fallback);
      unsubscribe();
    };
  }, [setProfileStatus]);

  // Runs while the profile is loading and the retry screen is not shown, so a retry (which hides
  // the screen while the status stays loading) starts a new timer.
  useEffect(() => {
    if (profileStatus !== "loading" || profileLoadTimedOut) return;
    const timer = setTimeout(() => {
      console.warn("[App] Profile load timed out after 15 s, showing the retry screen");
      setProfileLoadTimedOut(true);
      // A retry that is still waiting is given up, so the screen's button works again.
      setIsProfileRetrying(false);
    }, PROFILE_LOAD_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [profileStatus, profileLoadTimedOut]);

  const retryProfile = useCallback(async () => {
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
  }, [setProfileStatus]);

  return {
    isOnboarded,
    isAuthenticated,
    profileStatus,
    profileLoadTimedOut,
    isProfileRetrying,
    retryProfile,
  };
}
