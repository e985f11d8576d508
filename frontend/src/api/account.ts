import type { AuthChangeEvent, Session, SignUpWithPasswordCredentials, User } from "@supabase/supabase-js";
import { sessionOfTokens as checkTokens, supabase } from "../lib/supabase";

/**
 * The pages' one way to the account service: the session calls, the auth-state subscription and
 * the reads and writes of the profile table. Table answers carry an error value (`{ data, error }`)
 * instead of rejecting; a single-row read that finds no row answers the error code NO_ROW.
 */

export type { AuthChangeEvent, Session, User };

/** The profile row of the signed-in account. */
export interface Profile {
  id: string;
  onboarding_completed: boolean | null;
  onboarding_completed_at: string | null;
  first_name: string | null;
  last_name: string | null;
  occupation: string | null;
}

export type ProfileColumns = Partial<Omit<Profile, "id">>;

export interface SessionTokens {
  access_token: string;
  refresh_token: string;
}

/** The error code of a single-row read that found no row. */
export const NO_ROW = "PGRST116";

// ---- profiles -------------------------------------------------------------------------------------

const profiles = () => supabase.from("profiles");

/** The user's whole profile row. */
export function readProfile(userId: string) {
  return profiles().select("*").eq("id", userId).single<Profile>();
}

/** Only whether the user's profile says onboarding is done. */
export function readOnboardingCompleted(userId: string) {
  return profiles().select("onboarding_completed").eq("id", userId).single<Pick<Profile, "onboarding_completed">>();
}

/** Any one profile id: an answer of any kind proves the service reachable. */
export function probeProfiles() {
  return profiles().select("id").limit(1);
}

export function writeProfile(userId: string, columns: ProfileColumns) {
  return profiles().update(columns).eq("id", userId);
}

// ---- session --------------------------------------------------------------------------------------

export const getSession = () => supabase.auth.getSession();
export const refreshSession = () => supabase.auth.refreshSession();
export const setSession = (tokens: SessionTokens) => supabase.auth.setSession(tokens);
export const signInWithPassword = (email: string, password: string) => supabase.auth.signInWithPassword({ email, password });
export const signUp = (credentials: SignUpWithPasswordCredentials) => supabase.auth.signUp(credentials);
export const signOut = () => supabase.auth.signOut();

/**
 * The session that two tokens stand for, as the account service sees it, without touching the
 * signed-in session (an expired access token is refreshed, so the answer holds the tokens to use).
 */
export const sessionOfTokens = (tokens: SessionTokens) => checkTokens(tokens);

/**
 * Calls `handler` with every change of the signed-in session, the first time with
 * "INITIAL_SESSION"; returns the function that ends the subscription. The client holds a lock
 * while it calls `handler`: a handler that calls the client itself must defer that call.
 */
export function onAuthStateChange(handler: (event: AuthChangeEvent, session: Session | null) => void): () => void {
  const { data } = supabase.auth.onAuthStateChange(handler);
  return () => data.subscription.unsubscribe();
}
