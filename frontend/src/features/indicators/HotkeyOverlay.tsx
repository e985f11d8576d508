import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import type { CustomStyle } from "../../transcription/types";
import type { OverlayState } from "./dictationStatus";
import { styleDisplayName } from "../../transcription/historyModel";
import { useAutoHide } from "./useAutoHide";
import Waveform from "./Waveform";
import Spinner from "./Spinner";
import StatusIcon from "./StatusIcon";
import "./indicators.css";

const STYLE_LABEL_MS = 1200;

export interface HotkeyOverlayProps {
  state: OverlayState;
  selectedStyle: string;
  audioLevel: number;
  customStyles: CustomStyle[];
  onHide: () => void;
}

/** The status pill inside the main window; `App` follows the events and feeds it. */
export default function HotkeyOverlay({ state, selectedStyle, audioLevel, customStyles, onHide }: HotkeyOverlayProps) {
  const { t } = useTranslation();
  const [showStyleLabel, setShowStyleLabel] = useState(false);

  useEffect(() => {
    if (state !== "recording") {
      // The style label shows for a while after each start of a recording and never outside one.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setShowStyleLabel(false);
      return undefined;
    }
    setShowStyleLabel(true);
    const timer = window.setTimeout(() => setShowStyleLabel(false), STYLE_LABEL_MS);
    return () => window.clearTimeout(timer);
  }, [state]);

  useAutoHide(state, onHide);

  return (
    <AnimatePresence>
      {state !== "hidden" && (
        <motion.div
          key="hotkey-overlay"
          className="hotkey-overlay"
          data-state={state}
          role="status"
          initial={{ opacity: 0, scale: 0.9, x: "-50%", y: "calc(-50% + 50px)" }}
          animate={{ opacity: 1, scale: 1, x: "-50%", y: "-50%" }}
          exit={{ opacity: 0, scale: 0.95, x: "-50%", y: "-90%" }}
          transition={{ duration: 0.2, ease: "easeOut" }}
        >
          <AnimatePresence>
            {showStyleLabel && (
              <motion.div
                key="style-label"
                className="overlay-style-label"
                initial={{ opacity: 0, height: 0, marginBottom: 0 }}
                animate={{ opacity: 1, height: "auto", marginBottom: 8 }}
                exit={{ opacity: 0, height: 0, marginBottom: 0 }}
                transition={{ duration: 0.3, ease: "easeInOut" }}
              >
                {styleDisplayName(selectedStyle, customStyles, t)}
              </motion.div>
            )}
          </AnimatePresence>
          <div className="overlay-content">
            {state === "recording" && <Waveform audioLevel={audioLevel} barCount={7} />}
            {state === "processing" && <Spinner />}
            {(state === "success" || state === "warning" || state === "error") && <StatusIcon status={state} />}
          </div>
          <span className="overlay-status-text">{t(`overlay.${state}`)}</span>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
