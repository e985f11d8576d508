import { createContext, useCallback, useContext, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { getSession, type ProfileColumns } from "../../api/account";
import { useAuth } from "../../lib/AuthContext";

export type EntryPoint = "try-now" | "sign-in";

export interface PersonalInfo {
  firstName?: string;
  lastName?: string;
  occupation?: string;
}

export interface OnboardingContextValue {
  currentStep: number;
  totalSteps: number;
  entryPoint: EntryPoint | null;
  firstName: string;
  lastName: string;
  occupation: string;
  email: string;
  isLoading: boolean;
  error: string | null;
  setEntryPoint: (entry: EntryPoint) => void;
  updatePersonalInfo: (info: PersonalInfo) => void;
  setEmail: (email: string) => void;
  goToStep: (step: number) => void;
  setError: (error: string | null) => void;
  completeOnboarding: () => Promise<void>;
}

export const TOTAL_STEPS = 3;
export const PROFILE_UPDATE_TIMEOUT_MS = 5000;
export const ONBOARDING_COMPLETED_EVENT = "onboarding-completed";

const OnboardingContext = createContext<OnboardingContextValue | undefined>(undefined);

function failAfter(ms: number, message: string): { promise: Promise<never>; cancel: () => void } {
  let timer = 0;
  const promise = new Promise<never>((_resolve, reject) => {
    timer = window.setTimeout(() => reject(new Error(message)), ms);
  });
  return { promise, cancel: () => window.clearTimeout(timer) };
}

export function clampStep(step: number): number {
  return Math.min(TOTAL_STEPS - 1, Math.max(0, step));
}

/** The profile columns that finish onboarding; personal details only when they were given. */
export function completionUpdate(info: Required<PersonalInfo>, now: Date = new Date()): ProfileColumns {
  const update: ProfileColumns = {
    onboarding_completed: true,
    onboarding_completed_at: now.toISOString(),
  };
  if (info.firstName) update.first_name = info.firstName;
  if (info.lastName) update.last_name = info.lastName;
  if (info.occupation) update.occupation = info.occupation;
  return update;
}

export function OnboardingProvider({ children }: { children: ReactNode }) {
  const { updateProfile } = useAuth();
  const [currentStep, setCurrentStep] = useState(0);
  const [entryPoint, setEntryPoint] = useState<EntryPoint | null>(null);
  const [personal, setPersonal] = useState({ firstName: "", lastName: "", occupation: "" });
  const [email, setEmail] = useState("");
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const updatePersonalInfo = useCallback((info: PersonalInfo) => {
    setPersonal((current) => ({
      firstName: info.firstName ?? current.firstName,
      lastName: info.lastName ?? current.lastName,
      occupation: info.occupation ?? current.occupation,
    }));
  }, []);

  const goToStep = useCallback((step: number) => setCurrentStep(clampStep(step)), []);

  const completeOnboarding = useCallback(async () => {
    setIsLoading(true);
    try {
      const { data } = await getSession();
      if (!data.session?.user) throw new Error("No active session");
      const timer = failAfter(PROFILE_UPDATE_TIMEOUT_MS, "Profile update timeout");
      try {
        await Promise.race([updateProfile(completionUpdate(personal)), timer.promise]);
      } catch (cause) {
        console.error("Failed to update profile:", cause);
        throw new Error("Could not complete onboarding. Please check your internet connection.");
      } finally {
        timer.cancel();
      }
      window.dispatchEvent(new Event(ONBOARDING_COMPLETED_EVENT));
      setIsLoading(false);
    } catch (failure) {
      setError(`Error: ${failure instanceof Error ? failure.message : String(failure)}`);
      setIsLoading(false);
      throw failure;
    }
  }, [personal, updateProfile]);

  const value = useMemo<OnboardingContextValue>(
    () => ({
      currentStep,
      totalSteps: TOTAL_STEPS,
      entryPoint,
      ...personal,
      email,
      isLoading,
      error,
      setEntryPoint,
      updatePersonalInfo,
      setEmail,
      goToStep,
      setError,
      completeOnboarding,
    }),
    [currentStep, entryPoint, personal, email, isLoading, error, updatePersonalInfo, goToStep, completeOnboarding],
  );

  return <OnboardingContext.Provider value={value}>{children}</OnboardingContext.Provider>;
}

export function useOnboarding(): OnboardingContextValue {
  const value = useContext(OnboardingContext);
  if (!value) throw new Error("useOnboarding must be used within OnboardingProvider");
  return value;
}
