import { useRef } from "react";
import type { Dispatch, SetStateAction } from "react";
import { motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import ScrambleRevealText from "../../components/effects/ScrambleRevealText";
import type { CustomStyle, SaveFailure, Transcription } from "../../transcription/types";
import DamagedHistoryNotice from "./DamagedHistoryNotice";
import HistorySection from "./HistorySection";
import InfoCards from "./InfoCards";
import ModelWarnings from "./ModelWarnings";
import UnsavedDictationNotice from "./UnsavedDictationNotice";
import { usePullToRefresh } from "./usePullToRefresh";
import "./home.css";

export interface HomePageProps {
  transcriptions: Transcription[];
  setTranscriptions: Dispatch<SetStateAction<Transcription[]>>;
  /** Dictations that wait to be saved to the history (null: nothing to tell). */
  saveFailure: SaveFailure | null;
  dismissSaveFailure: () => void;
  customStyles: CustomStyle[];
  selectedFlavor: string;
  setSelectedFlavor: Dispatch<SetStateAction<string>>;
  configuredHotkey: string;
  setConfiguredHotkey: Dispatch<SetStateAction<string>>;
}

/** The main window's start page: style, hotkey, time saved and the searchable history. */
export default function HomePage({
  transcriptions,
  setTranscriptions,
  saveFailure,
  dismissSaveFailure,
  customStyles,
  selectedFlavor,
  setSelectedFlavor,
  configuredHotkey,
  setConfiguredHotkey,
}: HomePageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const containerRef = useRef<HTMLDivElement>(null);
  const { refreshing, touchHandlers } = usePullToRefresh(containerRef);

  return (
    <motion.div
      ref={containerRef}
      className="main-content"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      transition={{ duration: 0.2, ease: "easeOut" }}
      {...touchHandlers}
    >
      {refreshing && <div className="pull-refresh-indicator">Refreshing...</div>}

      <div className="hero-row" style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <h1 className="hero-title">
          <ScrambleRevealText
            text={t("home.title")}
            animateOn="view"
            sequential
            revealDirection="start"
            speed={60}
            maxIterations={15}
          />
        </h1>
        <button type="button" className="settings-button icon-button" aria-label="Settings" onClick={() => navigate("/settings")}>
          <svg viewBox="0 0 24 24" width="22" height="22" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <circle cx="12" cy="12" r="3" />
            <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
          </svg>
        </button>
      </div>

      <ModelWarnings selectedFlavor={selectedFlavor} />
      <DamagedHistoryNotice />
      <UnsavedDictationNotice failure={saveFailure} onDismiss={dismissSaveFailure} />

      <InfoCards
        transcriptions={transcriptions}
        customStyles={customStyles}
        selectedFlavor={selectedFlavor}
        setSelectedFlavor={setSelectedFlavor}
        configuredHotkey={configuredHotkey}
        setConfiguredHotkey={setConfiguredHotkey}
      />

      <HistorySection transcriptions={transcriptions} setTranscriptions={setTranscriptions} customStyles={customStyles} />
    </motion.div>
  );
}
