import { getStorageItem, PENDING_SIGNUP_KEY, removeStorageItem, setStorageItem } from "../../api/storage";

/**
 * The address of the sign-up that this application started and whose confirmation link it awaits.
 * Only a link for that address signs in without asking: any web page can open a confirmation link.
 * Kept in storage, so a confirmation that arrives after a restart still counts.
 */

/** Two spellings of one address: the service compares addresses without case. */
export const sameAddress = (a: string | null | undefined, b: string | null | undefined) =>
  !!a && !!b && a.trim().toLowerCase() === b.trim().toLowerCase();

export async function rememberPendingSignUp(email: string): Promise<void> {
  await setStorageItem(PENDING_SIGNUP_KEY, email.trim()).catch((error) =>
    console.error("[Account] Failed to remember the pending sign-up:", error),
  );
}

/** The awaited address, or null (also when storage cannot be read: then every link asks). */
export async function pendingSignUpAddress(): Promise<string | null> {
  try {
    return await getStorageItem(PENDING_SIGNUP_KEY);
  } catch (error) {
    console.error("[Account] Failed to read the pending sign-up:", error);
    return null;
  }
}

export async function forgetPendingSignUp(): Promise<void> {
  await removeStorageItem(PENDING_SIGNUP_KEY).catch((error) =>
    console.error("[Account] Failed to forget the pending sign-up:", error),
  );
}
