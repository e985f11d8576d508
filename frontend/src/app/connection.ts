import { NO_ROW, probeProfiles } from "../api/account";
import { withTimeout } from "../utils/timeout";

export const PROBE_TIMEOUT_MS = 5000;

/**
 * Asks the account service for one profile id. Any answer, an error record included, proves the
 * service reachable; returns the answer's error code (other than "no row"), null for an answer
 * without an error, or rejects when the service does not answer in time.
 */
export async function probeAccountService(): Promise<string | null> {
  const { error } = await withTimeout(probeProfiles(), PROBE_TIMEOUT_MS, "Connection timeout");
  // An error with an empty code still proves the service reachable and is reported as "".
  return error && error.code !== NO_ROW ? (error.code ?? "") : null;
}
