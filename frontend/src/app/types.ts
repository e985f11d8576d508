import type { Dispatch, SetStateAction } from "react";
import type { StoredTranscription } from "../api/contract";

export type { AutoPasteBlockedPayload, HotkeyCompletePayload, StoredTranscription } from "../api/contract";

/** One dictation of the history; the main window holds `timestamp` as a date. */
export interface Transcription extends Omit<StoredTranscription, "timestamp"> {
  timestamp: Date;
}

export interface CustomStyle {
  id: string;
  name: string;
  description: string;
}

export type OverlayState = "hidden" | "recording" | "processing" | "success" | "warning" | "error";

export const BUILT_IN_STYLE_IDS = ["raw", "basic", "professional"] as const;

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
