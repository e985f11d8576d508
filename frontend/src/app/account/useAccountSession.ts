import { useCallback, useMemo, useRef, useState } from "react";
import { useConfirmationLinks } from "./linkSignIn";
import type { AccountSetters, ProfileStatus } from "./types";
import { useAuthEvents } from "./useAuthEvents";
import { useOnboardingCompletedEvent } from "./useOnboardingCompletedEvent";
import { useProfileLoadTimeout } from "./useProfileLoadTimeout";
import { useProfileRetry } from "./useProfileRetry";
import { useSessionRefresh } from "./useSessionRefresh";

export type { ProfileStatus } from "./types";

/**
 * The account state of the main window: whether a session exists, whether the signed-in user's
 * profile is loaded and says onboarding is done, the timers that keep the window from waiting
 * forever, and the sign-in by e-mail confirmation link.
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
  const setters: AccountSetters = useMemo(
    () => ({ setIsOnboarded, setIsAuthenticated, setProfileStatus, profileStatusRef, setProfileLoadTimedOut, setIsProfileRetrying }),
    [setProfileStatus],
  );

  const markOnboarded = useCallback(() => setIsOnboarded(true), []);
  useOnboardingCompletedEvent(markOnboarded);
  useSessionRefresh();
  useAuthEvents(setters);
  useConfirmationLinks();
  useProfileLoadTimeout(profileStatus, profileLoadTimedOut, setters);
  const retryProfile = useProfileRetry(setters);

  return {
    isOnboarded,
    isAuthenticated,
    profileStatus,
    profileLoadTimedOut,
    isProfileRetrying,
    retryProfile,
  };
}
