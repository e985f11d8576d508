import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import {
  getSession,
  onAuthStateChange,
  readProfile,
  signInWithPassword,
  signOut as endSession,
  signUp as createAccount,
  writeProfile,
  type Profile,
  type ProfileColumns,
  type User,
} from "../api/account";
import { useLatest } from "../hooks/useLatest";
import { delay, withTimeout } from "../utils/timeout";

export interface PersonalDetails {
  firstName?: string;
  lastName?: string;
  occupation?: string;
}

export interface AuthContextValue {
  user: User | null;
  profile: Profile | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  signIn(email: string, password: string): Promise<void>;
  signUp(email: string, password: string, details?: PersonalDetails): Promise<void>;
  signOut(): Promise<void>;
  updateProfile(columns: ProfileColumns): Promise<void>;
}

export const AuthContext = createContext<AuthContextValue | undefined>(undefined);

const ACTION_TIMEOUT_MS = 5000;
const LATE_SESSION_WAIT_MS = 1000;
/**
 * The page's own origin. Built from scheme and host because a URL of the application's own scheme
 * may report its origin as "null".
 */
function pageOrigin(): string {
  return `${window.location.protocol}//${window.location.host}`;
}

export const EMAIL_CONFIRMATION_REQUIRED = "Please check your email to confirm your account before signing in.";

/**
 * Runs a sign-in or sign-up against a timer; when the timer wins, gives the library one more second
 * and accepts a session that arrived meanwhile.
 */
async function raceWithLateSession<T>(
  action: Promise<T>,
  timeoutMessage: string,
  onTimeout: () => void,
  onLateSuccess: () => void,
): Promise<T | null> {
  try {
    return await withTimeout(action, ACTION_TIMEOUT_MS, timeoutMessage);
  } catch (error) {
    if (!(error instanceof Error) || error.message !== timeoutMessage) throw error;
    onTimeout();
    await delay(LATE_SESSION_WAIT_MS);
    const { data } = await getSession();
    if (data.session?.user) {
      onLateSuccess();
      return null;
    }
    throw error;
  }
}

interface AuthProviderProps {
  children: ReactNode;
  /** Called with the address of a sign-up that waits for its e-mail confirmation. */
  onAwaitingConfirmation?(email: string): void;
}

export function AuthProvider({ children, onAwaitingConfirmation }: AuthProviderProps) {
  const [user, setUser] = useState<User | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const userRef = useLatest(user);
  const onAwaitingConfirmationRef = useLatest(onAwaitingConfirmation);

  const loadProfile = useCallback(async (userId: string) => {
    try {
      const { data, error } = await readProfile(userId);
      if (error) {
        console.error("Failed to load profile:", error);
        return;
      }
      setProfile(data);
    } catch (error) {
      console.error("Error loading profile:", error);
    }
  }, []);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const { data } = await getSession();
        if (!active) return;
        const current = data.session?.user ?? null;
        setUser(current);
        if (current) void loadProfile(current.id);
      } catch (error) {
        console.error("Failed to get session:", error);
      } finally {
        if (active) setIsLoading(false);
      }
    })();
    const unsubscribe = onAuthStateChange((event, session) => {
      console.log("Auth state changed:", event);
      // Deferred: library calls made inside its own callback would wait on the lock it holds.
      setTimeout(async () => {
        if (!active) return;
        const next = session?.user ?? null;
        setUser(next);
        if (next) await loadProfile(next.id);
        else setProfile(null);
      }, 0);
    });
    return () => {
      active = false;
      unsubscribe();
    };
  }, [loadProfile]);

  const signIn = useCallback(async (email: string, password: string) => {
    setIsLoading(true);
    console.log("[AuthContext] Starting signIn for:", email);
    try {
      const response = await raceWithLateSession(
        signInWithPassword(email, password),
        "SignIn timeout - checking auth state",
        () => console.warn("[AuthContext] SignIn promise timed out, checking if user was signed in via auth state change"),
        () => console.log("[AuthContext] User was successfully signed in despite timeout"),
      );
      if (response) {
        const { data, error } = response;
        console.log("[AuthContext] SignIn response:", { hasUser: !!data.user, hasSession: !!data.session, error });
        if (error) throw error;
        console.log("[AuthContext] SignIn successful");
      }
    } catch (error) {
      console.error("[AuthContext] SignIn error:", error);
      throw error;
    } finally {
      console.log("[AuthContext] SignIn complete, setting isLoading to false");
      setIsLoading(false);
    }
  }, []);

  const signUp = useCallback(async (email: string, password: string, details: PersonalDetails = {}) => {
    setIsLoading(true);
    console.log("[AuthContext] Starting signUp for:", email);
    try {
      const response = await raceWithLateSession(
        createAccount({
          email,
          password,
          options: {
            data: {
              first_name: details.firstName || "",
              last_name: details.lastName || "",
              occupation: details.occupation || "",
            },
            emailRedirectTo: `${pageOrigin()}/auth/callback`,
          },
        }),
        "SignUp timeout - checking auth state",
        () => console.warn("[AuthContext] SignUp promise timed out, checking if user was created via auth state change"),
        () => console.log("[AuthContext] User was successfully created despite timeout"),
      );
      if (response) {
        const { data, error } = response;
        console.log("[AuthContext] SignUp response:", { hasUser: !!data.user, hasSession: !!data.session, error });
        if (error) throw error;
        if (data.user && !data.session) {
          console.warn("[AuthContext] User created but no session - email confirmation required");
          onAwaitingConfirmationRef.current?.(email);
          throw new Error(EMAIL_CONFIRMATION_REQUIRED);
        }
        console.log("[AuthContext] SignUp successful, session created");
      }
    } catch (error) {
      console.error("[AuthContext] SignUp error:", error);
      throw error;
    } finally {
      console.log("[AuthContext] SignUp complete, setting isLoading to false");
      setIsLoading(false);
    }
  }, [onAwaitingConfirmationRef]);

  const signOut = useCallback(async () => {
    setIsLoading(true);
    try {
      const { error } = await endSession();
      if (error) throw error;
      window.dispatchEvent(new Event("auth-signed-out"));
    } finally {
      setIsLoading(false);
    }
  }, []);

  const updateProfile = useCallback(
    async (columns: ProfileColumns) => {
      const current = userRef.current;
      if (!current) throw new Error("No user logged in");
      const { error } = await writeProfile(current.id, columns);
      if (error) throw error;
      await loadProfile(current.id);
    },
    [loadProfile, userRef],
  );

  const value = useMemo<AuthContextValue>(
    () => ({ user, profile, isAuthenticated: !!user, isLoading, signIn, signUp, signOut, updateProfile }),
    [user, profile, isLoading, signIn, signUp, signOut, updateProfile],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used within AuthProvider");
  return value;
}
