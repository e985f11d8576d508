import { invoke } from "../lib/bridge";
import type { SettingsPane } from "./contract";

export const checkMicrophonePermission = () => invoke("check_microphone_permission");
export const requestMicrophonePermission = () => invoke("request_microphone_permission");
/** Whether pasting into other applications is possible. */
export const checkAccessibilityPermission = () => invoke("check_accessibility_permission");
/** Starts the desktop's settings program on the pane; rejects naming what it tried. */
export const openSettingsPane = (pane: SettingsPane) => invoke("open_settings_pane", { pane });
