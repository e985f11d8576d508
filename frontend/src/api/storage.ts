import { invoke } from "../lib/bridge";

/** The keys under which the pages keep their own values in the back end's key-value storage. */
export const CUSTOM_STYLES_KEY = "talvo_custom_styles";
export const LANGUAGE_KEY = "talvo_language";
export const TYPING_SPEED_KEY = "talvo_wpm_speed";
/** The e-mail address of a sign-up that this application started and whose confirmation it awaits. */
export const PENDING_SIGNUP_KEY = "talvo_pending_signup";

/** The stored text, or null when nothing is stored under `key`. */
export const getStorageItem = (key: string) => invoke("get_storage_item", { key });
export const setStorageItem = (key: string, value: string) => invoke("set_storage_item", { key, value });
export const removeStorageItem = (key: string) => invoke("remove_storage_item", { key });
