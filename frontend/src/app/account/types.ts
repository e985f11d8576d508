import type { Dispatch, RefObject, SetStateAction } from "react";

export type ProfileStatus = "unknown" | "loading" | "loaded";

/** The account state's setters, which the parts of the session hook share. */
export interface AccountSetters {
  setIsOnboarded: Dispatch<SetStateAction<boolean | null>>;
  setIsAuthenticated: Dispatch<SetStateAction<boolean | null>>;
  setProfileStatus: (status: ProfileStatus) => void;
  /** The profile status as last set, for callbacks that run between renders. */
  profileStatusRef: RefObject<ProfileStatus>;
  setProfileLoadTimedOut: Dispatch<SetStateAction<boolean>>;
  setIsProfileRetrying: Dispatch<SetStateAction<boolean>>;
}
