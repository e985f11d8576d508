import { invoke } from "../lib/bridge";

export const getLanguage = () => invoke("get_language");
export const setLanguage = (language: string) => invoke("set_language", { language });
/** The style the next dictations are rewritten in. */
export const setSelectedFlavor = (flavor: string) => invoke("set_selected_flavor", { flavor });
/** The instruction of a custom style; null clears it. */
export const setCustomStylePrompt = (prompt: string | null) => invoke("set_custom_style_prompt", { prompt });
export const getAutoPaste = () => invoke("get_auto_paste");
export const setAutoPaste = (enabled: boolean) => invoke("set_auto_paste", { enabled });
