import { createClient } from "@supabase/supabase-js";
import { SUPABASE_ANON_KEY, SUPABASE_URL } from "./config";
import { backendStorageAdapter } from "./storageAdapter";

// The confirmation link arrives as a deep link (handled by the app root), never in the page address.
export const supabase = createClient(SUPABASE_URL, SUPABASE_ANON_KEY, {
  auth: {
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "implicit",
    storage: backendStorageAdapter,
  },
});

/** Session storage key the client uses: "sb-" + first label of the project host + "-auth-token". */
export function sessionStorageKey(url: string = SUPABASE_URL): string {
  return `sb-${new URL(url).hostname.split(".")[0]}-auth-token`;
}

/**
 * The session that two tokens stand for, as the account service sees it, without touching the
 * signed-in session: the check runs in a throw-away client that keeps its session in memory. An
 * expired access token is refreshed there, so the answer holds the tokens to use from now on.
 */
export function sessionOfTokens(tokens: { access_token: string; refresh_token: string }) {
  const probe = createClient(SUPABASE_URL, SUPABASE_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, storageKey: "talvo-link-check" },
  });
  return probe.auth.setSession(tokens);
}
