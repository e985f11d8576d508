import { useEffect, useRef, useState } from "react";
import i18n from "../i18n";
import { invoke, listen, type UnlistenFn } from "../lib/bridge";
import { CUSTOM_STYLES_KEY, LANGUAGE_KEY, languageSchema, readCustomStyles, readStored } from "../lib/storedValues";
import { sessionOfTokens, supabase } from "../lib/supabase";
import { askToSwitchAccount } from "../components/AccountSwitchPrompt";
import { linkWithoutFragment, parseConfirmationLink } from "../utils/deepLink";
import { entryFromPayload, fromStored, toStored } from "../transcription/records";
import { autoPasteBlockedText, isPermissionError } from "./dictationAlerts";
import type { OverlayState } from "../features/indicators/dictationStatus";
import {
  BUILT_IN_STYLE_IDS,
  type AutoPasteBlockedPayload,
  type CustomStyle,
  type HotkeyCompletePayload,
  type StoredTranscription,
  type Transcription,
} from "../transcription/types";

/** History and custom styles, read once at start and persisted as they change. */
export function useStoredData() {
  const [transcriptions, setTranscriptions] = useState<Transcription[]>([]);
  const [customStyles, setCustomStyles] = useState<CustomStyle[]>([]);
  const [customStylesLoaded, setCustomStylesLoaded] = useState(false);
  const lastSavedCustomStyles = useRef<string | null>(null);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        console.log("Loading transcriptions from file...");
        const list = await invoke<StoredTranscription[]>("load_transcriptions");
        console.log("Loaded ", list.length, " transcriptions");
        if (active) setTranscriptions(list.map(fromStored));
      } catch (error) {
        console.error("Failed to load transcriptions:", error);
        if (active) setTranscriptions([]);
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const stored = await invoke<string | null>("get_storage_item", { key: CUSTOM_STYLES_KEY });
        if (!active) return;
        lastSavedCustomStyles.current = stored ?? "[]";
        if (stored) {
          try {
            const styles = readCustomStyles(JSON.parse(stored));
            if (styles.length > 0) setCustomStyles(styles);
          } catch (error) {
            console.error("Failed to parse custom styles:", error);
          }
        }
      } catch (error) {
        console.error("Failed to load custom styles:", error);
        if (!active) return;
        lastSavedCustomStyles.current = "[]";
      }
      setCustomStylesLoaded(true);
    })();
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    if (!customStylesLoaded) return;
    const text = JSON.stringify(customStyles);
    if (text === lastSavedCustomStyles.current) return;
    invoke("set_storage_item", { key: CUSTOM_STYLES_KEY, value: text }).then(
      () => {
        lastSavedCustomStyles.current = text;
      },
      (error) => console.error("Failed to save custom styles:", error),
    );
  }, [customStyles, customStylesLoaded]);

  return { transcriptions, setTranscriptions, customStyles, setCustomStyles };
}

/** Keeps the back end's style, custom prompt, hotkey and language in step with the page. */
export function useSettingsSync(customStyles: CustomStyle[]) {
  const [selectedFlavor, setSelectedFlavor] = useState("basic");
  const [configuredHotkey, setConfiguredHotkey] = useState("Alt+Space");

  useEffect(() => {
    const custom = customStyles.find((s) => s.id === selectedFlavor);
    const builtIn = (BUILT_IN_STYLE_IDS as readonly string[]).includes(selectedFlavor);
    if (!builtIn && !custom) {
      setSelectedFlavor("basic");
      return;
    }
    (async () => {
      await invoke("set_selected_flavor", { flavor: selectedFlavor }).catch((error) =>
        console.error("Failed to set selected flavor:", error),
      );
      await invoke("set_custom_style_prompt", { prompt: custom ? custom.description : null }).catch((error) =>
        console.error("Failed to set custom style prompt:", error),
      );
    })();
  }, [selectedFlavor, customStyles]);

  useEffect(() => {
    invoke<string>("get_hotkey").then(setConfiguredHotkey, (error) => console.error("Failed to load hotkey:", error));
    (async () => {
      try {
        const stored = readStored(LANGUAGE_KEY, await invoke<string | null>("get_storage_item", { key: LANGUAGE_KEY }), languageSchema);
        if (stored) {
          await i18n.changeLanguage(stored);
          await invoke("set_language", { language: stored });
        } else {
          const language = await invoke<string>("get_language");
          await i18n.changeLanguage(language);
        }
      } catch (error) {
        console.error("Failed to sync language:", error);
      }
    })();
  }, []);

  return { selectedFlavor, setSelectedFlavor, configuredHotkey, setConfiguredHotkey };
}

interface DictationHandlers {
  setOverlayState(state: OverlayState): void;
  setAudioLevel(level: number): void;
  addTranscription(entry: Transcription): void;
  openPermissionModal(): void;
}

/** Subscribes to the back end's dictation events and the e-mail confirmation deep link for the page's life. */
export function useDictationEvents(handlers: DictationHandlers) {
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    let active = true;
    const unlisteners: UnlistenFn[] = [];
    const on = <T,>(event: string, handler: (payload: T) => void) => {
      listen<T>(event, (e) => handler(e.payload)).then(
        (unlisten) => (active ? unlisteners.push(unlisten) : unlisten()),
        (error) => console.error(`Failed to listen for ${event}:`, error),
      );
    };
    const h = () => latest.current;

    on("hotkey-recording-started", () => {
      console.log("Hotkey recording started");
      h().setOverlayState("recording");
    });
    on("hotkey-processing", () => {
      console.log("Hotkey processing");
      h().setOverlayState("processing");
    });
    on<HotkeyCompletePayload>("hotkey-complete", (payload) => {
      console.log("[App] hotkey-complete received:", payload.id);
      if (payload.formatWarning) {
        console.log("[App] LLM format warning:", payload.formatWarning);
        h().setOverlayState("warning");
      } else {
        console.log("[App] Setting overlay to success");
        h().setOverlayState("success");
      }
      const entry = entryFromPayload(payload);
      h().addTranscription(entry);
      invoke("add_transcription", { transcription: toStored(entry) }).then(
        () => console.log("Transcription saved to file"),
        (error) => console.error("Failed to save transcription:", error),
      );
    });
    on<string>("hotkey-error", (message) => {
      console.error("Hotkey error:", message);
      h().setOverlayState("error");
      if (isPermissionError(String(message))) {
        console.log("[App] Permission-related error detected, showing setup modal");
        h().openPermissionModal();
      }
    });
    on<number>("audio-level", (level) => h().setAudioLevel(level));
    on<AutoPasteBlockedPayload>("auto-paste-blocked", (payload) => {
      console.warn("Auto-paste blocked:", payload);
      invoke("set_auto_paste", { enabled: false }).catch((error) => console.error("Failed to turn off auto-paste:", error));
      window.alert(autoPasteBlockedText(payload.reason, payload.executablePath));
    });
    on<string>("deep-link-email-confirmed", (link) => void signInFromDeepLink(link));

    return () => {
      active = false;
      for (const unlisten of unlisteners) unlisten();
    };
  }, []);
}

/**
 * Signs in from the tokens of a confirmation link. Any web page or program can open such a link, so
 * when someone is signed in and the link is for another account, `confirmSwitch` asks the user first.
 */
export async function signInFromDeepLink(link: string, confirmSwitch = askToSwitchAccount): Promise<void> {
  try {
    console.log("Email confirmation deep link received:", linkWithoutFragment(link));
    const parsed = parseConfirmationLink(link);
    if (!parsed.ok) {
      console.error(parsed.error);
      return;
    }
    let tokens = { access_token: parsed.tokens.accessToken, refresh_token: parsed.tokens.refreshToken };
    const signedIn = (await supabase.auth.getSession()).data.session?.user;
    if (signedIn) {
      // Whose tokens these are is the account service's answer, not what the token claims.
      const checked = await sessionOfTokens(tokens);
      if (checked.error || !checked.data.session) {
        console.error("Failed to set session:", checked.error?.message);
        return;
      }
      const linked = checked.data.session;
      if (linked.user.id !== signedIn.id && !(await confirmSwitch(linked.user.email ?? ""))) {
        console.log("[App] Kept the signed-in account; the link's account was declined");
        return;
      }
      tokens = { access_token: linked.access_token, refresh_token: linked.refresh_token };
    }
    console.log("Setting session with tokens from deep link");
    const { data, error } = await supabase.auth.setSession(tokens);
    if (error) console.error("Failed to set session:", error.message);
    else console.log("Session set successfully, user confirmed:", data.user?.email);
  } catch (error) {
    console.error("Error handling deep link:", error);
  }
}

/** The one microphone check of a page load, once the user is signed in with a loaded profile. */
export function useMicrophoneCheck(ready: boolean, openPermissionModal: () => void) {
  const [micPermissionChecked, setMicPermissionChecked] = useState(false);
  const started = useRef(false);
  useEffect(() => {
    if (!ready || micPermissionChecked || started.current) return;
    started.current = true;
    console.log("[App] App ready, checking microphone permission...");
    invoke<string>("check_microphone_permission").then(
      (status) => {
        console.log("[App] Microphone permission status:", status);
        setMicPermissionChecked(true);
        if (status !== "granted") {
          console.log("[App] Microphone permission not granted, showing setup modal");
          openPermissionModal();
        }
      },
      (error) => {
        console.error("[App] Failed to check microphone permission:", error);
        setMicPermissionChecked(true);
        openPermissionModal();
      },
    );
  }, [ready, micPermissionChecked, openPermissionModal]);
}
