import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "framer-motion";
import {
  checkAccessibilityPermission,
  checkMicrophonePermission,
  openSettingsPane,
  requestMicrophonePermission,
} from "../../api/permissions";
import { setAutoPaste } from "../../api/settings";
import { restartProcess } from "../../api/shell";
import DialogPortal from "../../components/DialogPortal";
import { errorText } from "../../utils/errorText";
import "./permissions.css";

function Button({
  kind,
  disabled,
  onClick,
  children,
}: {
  kind: "primary" | "secondary";
  disabled?: boolean;
  onClick: () => void;
  children: string;
}) {
  return (
    <button type="button" className={`permission-button permission-button-${kind}`} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export interface PermissionSetupModalProps {
  isOpen: boolean;
  onClose: () => void;
  onComplete: () => void;
}

/** Leads the user to grant microphone access (required) and Accessibility (for pasting). */
export default function PermissionSetupModal({ isOpen, onClose, onComplete }: PermissionSetupModalProps) {
  const [micGranted, setMicGranted] = useState(false);
  const [accessibilityGranted, setAccessibilityGranted] = useState(false);
  const [micBusy, setMicBusy] = useState(false);
  const [accessibilityBusy, setAccessibilityBusy] = useState(false);
  const [restartNotice, setRestartNotice] = useState(false);
  const [micMessage, setMicMessage] = useState<string | null>(null);
  const [settingsRoute, setSettingsRoute] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    void (async () => {
      try {
        setMicGranted((await checkMicrophonePermission()) === "granted");
        setAccessibilityGranted(await checkAccessibilityPermission());
      } catch (error) {
        console.error("Failed to check permissions:", error);
      }
    })();
  }, [isOpen]);

  const requestMicrophone = async () => {
    setMicBusy(true);
    setMicMessage(null);
    try {
      const status = await requestMicrophonePermission();
      if (status === "granted") {
        setMicGranted(true);
        setSettingsRoute(false);
      } else {
        setMicMessage("Microphone access needed. Opening Settings...");
        setSettingsRoute(true);
        try {
          await openSettingsPane("microphone");
        } catch (error) {
          console.error("Failed to open settings:", error);
          setMicMessage("Please enable microphone access in your system settings.");
        }
      }
    } catch (error) {
      console.error("Microphone permission error:", error);
      setMicMessage(`Could not access microphone: ${errorText(error)}`);
      setSettingsRoute(true);
    } finally {
      setMicBusy(false);
    }
  };

  const recheckMicrophone = async () => {
    setMicBusy(true);
    setMicMessage(null);
    try {
      if ((await checkMicrophonePermission()) === "granted") {
        setMicGranted(true);
        setSettingsRoute(false);
      } else {
        setMicMessage("Microphone access still not enabled. Please check your system settings.");
      }
    } catch (error) {
      console.error("Microphone recheck error:", error);
      setMicMessage(`Could not check microphone: ${errorText(error)}`);
    } finally {
      setMicBusy(false);
    }
  };

  const openAccessibilitySettings = () => {
    openSettingsPane("accessibility").catch((error) =>
      console.error("Failed to open settings:", error),
    );
  };

  const recheckAccessibility = async () => {
    setAccessibilityBusy(true);
    try {
      const trusted = await checkAccessibilityPermission();
      setAccessibilityGranted(trusted);
      if (!trusted) setRestartNotice(true);
    } catch (error) {
      console.error("Accessibility check error:", error);
    } finally {
      setAccessibilityBusy(false);
    }
  };

  const restart = () => {
    restartProcess().catch((error) => console.error("Failed to restart:", error));
  };

  const finish = () => {
    if (accessibilityGranted) {
      setAutoPaste(true).catch((error) => console.error("Failed to enable auto-paste:", error));
    }
    onComplete();
  };

  const dialog = (
    <AnimatePresence>
      {isOpen && (
        <motion.div
          className="permission-modal-overlay"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
        >
          <motion.div
            className="permission-modal"
            role="dialog"
            aria-modal="true"
            aria-labelledby="permission-modal-title"
            initial={{ opacity: 0, scale: 0.95 }}
            animate={{ opacity: 1, scale: 1 }}
            exit={{ opacity: 0, scale: 0.95 }}
          >
            <div className="permission-modal-header">
              <h2 id="permission-modal-title">Quick Setup</h2>
              <p>Talvo needs a couple of permissions to work its magic.</p>
            </div>
            <div className="permission-modal-content">
              <div className={`permission-card${micGranted ? " permission-card-granted" : ""}`} data-testid="microphone-card">
                <div className="permission-card-header">
                  <span className="permission-icon">🎙️</span>
                  <div>
                    <div className="permission-title">Microphone Access</div>
                    <div className="permission-description">Required to record your voice. Audio stays on your device.</div>
                  </div>
                  {micGranted && <span className="permission-badge">✓ Granted</span>}
                </div>
                {!micGranted && (
                  <>
                    {micMessage && <div className="permission-error">{micMessage}</div>}
                    {settingsRoute ? (
                      <div className="permission-actions">
                        <Button kind="secondary" disabled={micBusy} onClick={() => void requestMicrophone()}>
                          Open Settings
                        </Button>
                        <Button kind="primary" disabled={micBusy} onClick={() => void recheckMicrophone()}>
                          {micBusy ? "Checking..." : "I've enabled it"}
                        </Button>
                      </div>
                    ) : (
                      <Button kind="primary" disabled={micBusy} onClick={() => void requestMicrophone()}>
                        {micBusy ? "Checking..." : "Enable Microphone"}
                      </Button>
                    )}
                  </>
                )}
              </div>
              <div
                className={`permission-card${accessibilityGranted ? " permission-card-granted" : ""}`}
                data-testid="accessibility-card"
              >
                <div className="permission-card-header">
                  <span className="permission-icon">⌨️</span>
                  <div>
                    <div className="permission-title">
                      Accessibility <span className="permission-optional">(optional)</span>
                    </div>
                    <div className="permission-description">Enables automatic pasting of transcribed text.</div>
                  </div>
                  {accessibilityGranted && <span className="permission-badge">✓ Enabled</span>}
                </div>
                {!accessibilityGranted &&
                  (restartNotice ? (
                    <div className="permission-restart-notice">
                      <p className="permission-restart-text">Accessibility permissions require a restart to take effect.</p>
                      <Button kind="primary" onClick={restart}>
                        Restart talvo
                      </Button>
                    </div>
                  ) : (
                    <div className="permission-actions">
                      <Button kind="secondary" onClick={openAccessibilitySettings}>
                        Open Settings
                      </Button>
                      <Button kind="primary" disabled={accessibilityBusy} onClick={() => void recheckAccessibility()}>
                        {accessibilityBusy ? "Checking..." : "I've enabled it"}
                      </Button>
                    </div>
                  ))}
              </div>
            </div>
            <div className="permission-modal-footer">
              <Button kind="secondary" onClick={onClose}>
                Skip for Now
              </Button>
              <Button kind="primary" disabled={!micGranted} onClick={finish}>
                Continue
              </Button>
            </div>
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
  return <DialogPortal>{dialog}</DialogPortal>;
}
