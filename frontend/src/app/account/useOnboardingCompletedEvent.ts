import { useEffect } from "react";

/** Calls `onCompleted` when the onboarding flow announces on the window that it is done. */
export function useOnboardingCompletedEvent(onCompleted: () => void) {
  useEffect(() => {
    const listener = () => {
      console.log("[App] Onboarding completed event received, updating state");
      onCompleted();
    };
    window.addEventListener("onboarding-completed", listener);
    return () => window.removeEventListener("onboarding-completed", listener);
  }, [onCompleted]);
}
