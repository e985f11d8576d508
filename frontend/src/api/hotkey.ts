import { invoke } from "../lib/bridge";

export const getHotkey = () => invoke("get_hotkey");
/** Registers `hotkey` ("Alt+Shift+J") with the desktop and keeps it; rejects with the reason it could not. */
export const setHotkey = (hotkey: string) => invoke("set_hotkey", { app: null, hotkey });
export const getHotkeyRegistration = () => invoke("get_hotkey_registration");
