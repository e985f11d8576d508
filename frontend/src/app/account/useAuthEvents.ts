import { useEffect } from "react";
import { onAuthStateChange, refreshSession, signOut, type AuthChangeEvent, type Session } from "../../api/account";
import { forgetPendingSignUp } from "./pendingSignUp";
import { loadProfileWithRetry } from "./profile";
import type { AccountSetters } from "./types";

export const AUTH_FALLBACK_MS = 5000;

/**
 * Follows the account client's auth events: a start without a session or a sign-out ends signed
 * out; a session (checked once at start by a refresh) loads the profile, which says whether
 * onboarding is done. Without any event within 5 s the window assumes no session.
 */
export function useAuthEvents(setters: AccountSetters) {
  const { setIsAuthenticated, setIsOnboarded, setProfileStatus, profileStatusRef } = setters;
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
      // A sign-in or sign-out ends the wait for a sign-up's confirmation link.
      if (event === "SIGNED_IN" || event === "SIGNED_OUT") void forgetPendingSignUp();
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
  }, [setIsAuthenticated, setIsOnboarded, setProfileStatus, profileStatusRef]);
}
