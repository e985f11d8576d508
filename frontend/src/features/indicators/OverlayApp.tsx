import { useCallback, useEffect, useState } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { useBackendEvent } from "../../api/events";
import { hideWindow } from "../../api/shell";
import { DICTATION_EVENTS, statusForEvent } from "./dictationStatus";
import type { IndicatorStatus } from "./dictationStatus";
import { useAutoHide } from "./useAutoHide";
import Waveform from "./Waveform";
import Spinner from "./Spinner";
import StatusIcon from "./StatusIcon";
import "./indicators.css";

/** The overlay window shows English only. */
const TEXTS: Record<Exclude<IndicatorStatus, "hidden">, string> = {
  recording: "Recording...",
  processing: "Processing...",
  success: "Done!",
  warning: "Raw text copied",
  error: "Error",
};

/** Fills the 200 × 52 window instead of centring itself like the in-window pill. */
const PILL_STYLE = {
  position: "relative",
  top: "auto",
  left: "auto",
  width: "100%",
  height: "100%",
  display: "flex",
  flexDirection: "row",
  alignItems: "center",
  justifyContent: "center",
  gap: 8,
  padding: "6px 14px",
  borderRadius: 26,
  boxSizing: "border-box",
  overflow: "hidden",
} as const;

function PillContent({ status, level }: { status: Exclude<IndicatorStatus, "hidden">; level: number }) {
  if (status === "recording") return <Waveform audioLevel={level} barCount={5} />;
  if (status === "processing") return <Spinner boxSize={20} ringSize={18} />;
  return <StatusIcon status={status} size={22} />;
}

/** The page of the overlay window: follows the dictation events and hides its own window. */
export default function OverlayApp() {
  const [status, setStatus] = useState<IndicatorStatus>("hidden");
  const [level, setLevel] = useState(0);

  // One registration at a time, in a fixed order; a failed one leaves only that event unheard.
  useBackendEvent(DICTATION_EVENTS, (payload, name) => {
    if (name === "audio-level") {
      setLevel(typeof payload === "number" ? payload : Number(payload) || 0);
      return;
    }
    if (name === "hotkey-recording-started") setLevel(0);
    const next = statusForEvent(name, payload);
    if (next) setStatus(next);
  });

  useEffect(() => {
    if (status !== "hidden") return;
    hideWindow().catch((error) => console.error("[OverlayApp] Failed to hide overlay window:", error));
  }, [status]);

  useAutoHide(
    status,
    useCallback(() => setStatus("hidden"), []),
  );

  return (
    <AnimatePresence>
      {status !== "hidden" && (
        <motion.div
          key="pill"
          className="hotkey-overlay"
          data-status={status}
          style={PILL_STYLE}
          initial={{ opacity: 0, scale: 0.9 }}
          animate={{ opacity: 1, scale: 1 }}
          exit={{ opacity: 0, scale: 0.95 }}
          transition={{ duration: 0.2, ease: "easeOut" }}
        >
          <div className="overlay-content" style={{ height: 24, marginBottom: 0, flexShrink: 0 }}>
            <PillContent status={status} level={level} />
          </div>
          <span className="overlay-status-text" style={{ fontSize: 11, whiteSpace: "nowrap" }}>
            {TEXTS[status]}
          </span>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
