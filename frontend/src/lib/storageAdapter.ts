import { invoke } from "./bridge";

/**
 * Keeps the account session in the back end's key-value storage instead of the web view's own.
 * An unreadable item counts as absent; a failed write is passed on; a failed removal is ignored.
 */
export const backendStorageAdapter = {
  async getItem(key: string): Promise<string | null> {
    try {
      return (await invoke<string | null>("get_storage_item", { key })) ?? null;
    } catch (error) {
      console.error("[Storage] Failed to get item:", error);
      return null;
    }
  },
  async setItem(key: string, value: string): Promise<void> {
    try {
      await invoke<void>("set_storage_item", { key, value });
    } catch (error) {
      console.error("[Storage] Failed to set item:", error);
      throw error instanceof Error ? error : new Error(String(error));
    }
  },
  async removeItem(key: string): Promise<void> {
    try {
      await invoke<void>("remove_storage_item", { key });
    } catch (error) {
      console.error("[Storage] Failed to remove item:", error);
    }
  },
};
