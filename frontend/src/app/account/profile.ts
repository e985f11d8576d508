import { NO_ROW, readProfile, type Profile } from "../../api/account";
import { delay, withTimeout } from "../../utils/timeout";

export const PROFILE_ATTEMPT_TIMEOUT_MS = 5000;
export const PROFILE_RETRY_TIMEOUT_MS = 10000;
const ATTEMPTS = 2;
const WAIT_AFTER_FAILURE_MS = 1000;

export type ProfileAnswer = { kind: "row"; row: Profile } | { kind: "none" };

/** One single-row read of the user's profile; a missing row is an answer, any other error a failure. */
export async function fetchProfile(userId: string, timeoutMs: number, timeoutMessage: string): Promise<ProfileAnswer> {
  const { data, error } = await withTimeout(readProfile(userId), timeoutMs, timeoutMessage);
  if (error) {
    if (error.code === NO_ROW) return { kind: "none" };
    throw error;
  }
  return data ? { kind: "row", row: data } : { kind: "none" };
}

/** Two attempts with a pause after each failure; resolves to the answer or null when both fail. */
export async function loadProfileWithRetry(userId: string): Promise<ProfileAnswer | null> {
  for (let attempt = 1; attempt <= ATTEMPTS; attempt++) {
    try {
      return await fetchProfile(userId, PROFILE_ATTEMPT_TIMEOUT_MS, "Timeout");
    } catch {
      if (attempt === ATTEMPTS) console.warn("[App] Profile load failed, will show retry UI");
      await delay(WAIT_AFTER_FAILURE_MS);
    }
  }
  return null;
}
