import { useEffect, useRef, useState } from "react";
import i18n from "../i18n";
import { useBackendEvent } from "../api/events";
import type { HotkeyCompletePayload } from "../api/contract";
import { loadTranscriptions } from "../api/history";
import { getHotkey } from "../api/hotkey";
import { checkMicrophonePermission } from "../api/permissions";
import {
  getLanguage,
  setAutoPaste,
  setCustomStylePrompt,
  setLanguage,
  setSelectedFlavor as sendSelectedFlavor,
} from "../api/settings";
import { CUSTOM_STYLES_KEY, getStorageItem, LANGUAGE_KEY, setStorageItem } from "../api/storage";
import { languageSchema, readCustomStyles, readStored } from "../lib/storedValues";
import type { OverlayState } from "../features/indicators/dictationStatus";
import { fromStored, insertByTime } from "../transcription/records";
import { autoPasteBlockedText, isPermissionError } from "./dictationAlerts";
import { BUILT_IN_STYLE_IDS, type CustomStyle, type Transcription } from "../transcription/types";

/** History and custom styles, read once at start and persisted as they change. */
export function useStoredData() {
  const [transcriptions, setTranscriptions] = useState<Transcription[]>([]);
  const [historyLoaded, setHistoryLoaded] = useState(false);
  const [customStyles, setCustomStyles] = useState<CustomStyle[]>([]);
  const [customStylesLoaded, setCustomStylesLoaded] = useState(false);
  const lastSavedCustomStyles = useRef<string | null>(null);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        console.log("Loading transcriptions from file...");
        const list = await loadTranscriptions();
        console.log("Loaded ", list.length, " transcriptions");
        // Dictations that arrived meanwhile (events held for a page that was loading) join them by time.
        const loaded = list.map(fromStored);
        const ids = new Set(loaded.map((entry) => entry.id));
        if (active) {
          setTranscriptions((arrived) =>
            arrived.filter((entry) => !ids.has(entry.id)).reduce((history, entry) => insertByTime(history, entry), loaded),
          );
        }
      } catch (error) {
        console.error("Failed to load transcriptions:", error);
      }
      if (active) setHistoryLoaded(true);
    })();
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const stored = await getStorageItem(CUSTOM_STYLES_KEY);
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
    setStorageItem(CUSTOM_STYLES_KEY, text).then(
      () => {
        lastSavedCustomStyles.current = text;
      },
      (error) => console.error("Failed to save custom styles:", error),
    );
  }, [customStyles, customStylesLoaded]);

  return { transcriptions, setTranscriptions, historyLoaded, customStyles, setCustomStyles };
}

/** Keeps the back end's style, custom prompt, hotkey and language in step with the page. */
export function useSettingsSync(customStyles: CustomStyle[]) {
  const [selectedFlavor, setSelectedFlavor] = useState("basic");
  const [configuredHotkey, setConfiguredHotkey] = useState("Alt+Space");

  useEffect(() => {
    const custom = customStyles.find((s) => s.id === selectedFlavor);
    const builtIn = (BUILT_IN_STYLE_IDS as readonly string[]).includes(selectedFlavor);
    if (!builtIn && !custom) {
      // A deleted custom style falls back to "basic", which this effect then sends to the back end.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setSelectedFlavor("basic");
      return;
    }
    (async () => {
      await sendSelectedFlavor(selectedFlavor).catch((error) =>
        console.error("Failed to set selected flavor:", error),
      );
      await setCustomStylePrompt(custom ? custom.description : null).catch((error) =>
        console.error("Failed to set custom style prompt:", error),
      );
    })();
  }, [selectedFlavor, customStyles]);

  useEffect(() => {
    getHotkey().then(setConfiguredHotkey, (error) => console.error("Failed to load hotkey:", error));
    (async () => {
      try {
        const stored = readStored(LANGUAGE_KEY, await getStorageItem(LANGUAGE_KEY), languageSchema);
        if (stored) {
          await i18n.changeLanguage(stored);
          await setLanguage(stored);
        } else {
          const language = await getLanguage();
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
  saveDictation(payload: HotkeyCompletePayload): void;
  openPermissionModal(): void;
}

/** Subscribes to the back end's dictation events for the page's life. */
export function useDictationEvents(handlers: DictationHandlers) {
  useBackendEvent("hotkey-recording-started", () => {
    console.log("Hotkey recording started");
    handlers.setOverlayState("recording");
  });
  useBackendEvent("hotkey-processing", () => {
    console.log("Hotkey processing");
    handlers.setOverlayState("processing");
  });
  useBackendEvent("hotkey-complete", (payload) => {
    console.log("[App] hotkey-complete received:", payload.id);
    if (payload.formatWarning) {
      console.log("[App] LLM format warning:", payload.formatWarning);
      handlers.setOverlayState("warning");
    } else {
      console.log("[App] Setting overlay to success");
      handlers.setOverlayState("success");
    }
    handlers.saveDictation(payload);
  });
  // Spoken before Talvo last ended: no status to show, only the history to fill.
  useBackendEvent("dictation-recovered", (payload) => handlers.saveDictation(payload));
  useBackendEvent("hotkey-error", (message) => {
    console.error("Hotkey error:", message);
    handlers.setOverlayState("error");
    if (isPermissionError(String(message))) {
      console.log("[App] Permission-related error detected, showing setup modal");
      handlers.openPermissionModal();
    }
  });
  useBackendEvent("audio-level", (level) => handlers.setAudioLevel(level));
  useBackendEvent("auto-paste-blocked", (payload) => {
    console.warn("Auto-paste blocked:", payload);
    setAutoPaste(false).catch((error) => console.error("Failed to turn off auto-paste:", error));
    window.alert(autoPasteBlockedText(payload.reason, payload.executablePath));
  });
}

/** The one microphone check of a page load, once the user is signed in with a loaded profile. */
export function useMicrophoneCheck(ready: boolean, openPermissionModal: () => void) {
  const [micPermissionChecked, setMicPermissionChecked] = useState(false);
  const started = useRef(false);
  useEffect(() => {
    if (!ready || micPermissionChecked || started.current) return;
    started.current = true;
    console.log("[App] App ready, checking microphone permission...");
    checkMicrophonePermission().then(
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
