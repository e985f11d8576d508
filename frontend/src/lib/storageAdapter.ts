import { getStorageItem, removeStorageItem, setStorageItem } from "../api/storage";
import { readStoredSession } from "./storedValues";

// The client's session key: "sb-" + first label of the project host + "-auth-token".
const SESSION_KEY = /^sb-.+-auth-token$/;

/**
 * Keeps the account session in the back end's key-value storage instead of the web view's own.
 * An unreadable item counts as absent, and so does a stored session that does not fit its form;
 * a failed write is passed on; a failed removal is ignored.
 */
export const backendStorageAdapter = {
  async getItem(key: string): Promise<string | null> {
    try {
      const text = (await getStorageItem(key)) ?? null;
      return SESSION_KEY.test(key) ? readStoredSession(key, text) : text;
    } catch (error) {
      console.error("[Storage] Failed to get item:", error);
      return null;
    }
  },
  async setItem(key: string, value: string): Promise<void> {
    try {
      await setStorageItem(key, value);
    } catch (error) {
      console.error("[Storage] Failed to set item:", error);
      throw error instanceof Error ? error : new Error(String(error));
    }
  },
  async removeItem(key: string): Promise<void> {
    try {
      await removeStorageItem(key);
    } catch (error) {
      console.error("[Storage] Failed to remove item:", error);
    }
  },
};
