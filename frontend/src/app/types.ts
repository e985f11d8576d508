import type { Dispatch, SetStateAction } from "react";

/** One dictation of the history; the main window holds `timestamp` as a date. */
export interface Transcription {
  id: string;
  timestamp: Date;
  rawText: string;
  formattedText: string;
  flavor: string;
  language: string;
  modelId: string;
}

/** A history record as the back end stores and returns it (time as text). */
export interface StoredTranscription extends Omit<Transcription, "timestamp"> {
  timestamp: string;
}

export interface CustomStyle {
  id: string;
  name: string;
  description: string;
}

export type OverlayState = "hidden" | "recording" | "processing" | "success" | "warning" | "error";

export const BUILT_IN_STYLE_IDS = ["raw", "basic", "professional"] as const;

/** Payload of "hotkey-complete": every key is always present. */
export interface HotkeyCompletePayload {
  flavor: string;
  formatWarning: string | null;
  formattedText: string;
  id: string;
  language: string;
  modelId: string;
  rawText: string;
  timestamp: string;
}

export interface AutoPasteBlockedPayload {
  reason: string;
  executablePath: string | null;
}

type Setter<T> = Dispatch<SetStateAction<T>>;

export interface HomePageProps {
  transcriptions: Transcription[];
  setTranscriptions: Setter<Transcription[]>;
  customStyles: CustomStyle[];
  selectedFlavor: string;
  setSelectedFlavor: Setter<string>;
  configuredHotkey: string;
  setConfiguredHotkey: Setter<string>;
}

export interface AnalyticsPageProps {
  transcriptions: Transcription[];
}

export interface SettingsPageProps {
  customStyles: CustomStyle[];
  setCustomStyles: Setter<CustomStyle[]>;
  configuredHotkey: string;
  setConfiguredHotkey: Setter<string>;
}

export interface HotkeyOverlayProps {
  state: OverlayState;
  selectedStyle: string;
  audioLevel: number;
  customStyles: CustomStyle[];
  onHide: () => void;
}

export interface PermissionSetupModalProps {
  isOpen: boolean;
  onClose: () => void;
  onComplete: () => void;
}

export interface AuroraBackgroundProps {
  colorStops: string[];
  blend?: number;
  amplitude?: number;
  speed?: number;
}
