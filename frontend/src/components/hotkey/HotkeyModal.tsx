import { useEffect, useState } from "react";
import { setHotkey } from "../../api/hotkey";
import DialogPortal from "../DialogPortal";
import { errorText } from "../../utils/errorText";
import { captureCombination, formatHotkeyForDialog } from "./formatHotkey";

export interface HotkeyModalProps {
  isOpen: boolean;
  onClose: () => void;
  currentHotkey: string;
  onHotkeyChange: (hotkey: string) => void;
}

/** Captures a new key combination and hands it to the back end, which registers it. */
export default function HotkeyModal({ isOpen, onClose, currentHotkey, onHotkeyChange }: HotkeyModalProps) {
  const [captured, setCaptured] = useState<string[]>([]);
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    // Every opening starts afresh; closing always ends the capture.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setCaptured([]);
    setError(null);
    setCapturing(false);
  }, [isOpen]);

  useEffect(() => {
    if (!capturing) return undefined;
    const onDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      setCaptured(captureCombination(event));
    };
    const onUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const parts = captureCombination(event, true);
      setCaptured(parts);
      if (parts.length >= 2) setCapturing(false);
    };
    // Capture phase on the window: the page never sees the keys while a combination is taken.
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
    };
  }, [capturing]);

  if (!isOpen) return null;

  const canSave = captured.length >= 2;
  const shown = formatHotkeyForDialog(captured.length > 0 ? captured.join("+") : currentHotkey);

  const save = async () => {
    const hotkey = captured.join("+");
    try {
      await setHotkey(hotkey);
      onHotkeyChange(hotkey);
      onClose();
    } catch (failure) {
      setError(`Failed to set hotkey: ${errorText(failure)}`);
    }
  };

  const dialog = (
    <div className="modal-overlay" onClick={onClose} data-testid="hotkey-modal-overlay">
      <div
        className="modal-content"
        role="dialog"
        aria-modal="true"
        aria-labelledby="hotkey-modal-title"
        style={{ maxWidth: 400 }}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 className="modal-title" id="hotkey-modal-title">
          Configure Hotkey
        </h2>
        <p style={{ textAlign: "center", color: "var(--color-text-secondary)" }}>
          Press and hold the key combination you want to use for voice recording.
        </p>
        <div
          className="hotkey-capture-box"
          data-testid="hotkey-capture"
          data-capturing={capturing}
          role="button"
          tabIndex={0}
          onClick={() => {
            setCaptured([]);
            setCapturing(true);
            setError(null);
          }}
          style={{
            padding: "24px 16px",
            margin: "16px 0",
            textAlign: "center",
            cursor: "pointer",
            borderRadius: "var(--radius-lg)",
            border: capturing ? "2px solid var(--color-primary)" : "2px solid var(--color-border)",
            background: capturing ? "rgba(245, 158, 11, 0.1)" : "transparent",
          }}
        >
          <div
            data-testid="hotkey-display"
            style={{ fontSize: 32, fontWeight: 600, fontFamily: "-apple-system, BlinkMacSystemFont, system-ui, sans-serif" }}
          >
            {shown}
          </div>
          <div style={{ fontSize: 13, color: "var(--color-text-tertiary)", marginTop: 8 }}>
            {capturing ? "Press your desired key combination..." : "Click to change"}
          </div>
        </div>
        {error && (
          <div
            role="alert"
            className="hotkey-error"
            style={{
              padding: "var(--space-3)",
              background: "rgba(239, 68, 68, 0.1)",
              color: "var(--color-error)",
              borderRadius: "var(--radius-md)",
              fontSize: "var(--font-size-sm)",
            }}
          >
            {error}
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn-primary"
            disabled={!canSave}
            style={canSave ? undefined : { opacity: 0.5 }}
            onClick={() => void save()}
          >
            Save Hotkey
          </button>
        </div>
      </div>
    </div>
  );
  return <DialogPortal>{dialog}</DialogPortal>;
}
