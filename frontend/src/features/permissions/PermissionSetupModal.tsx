import { useEffect } from "react";
import { AnimatePresence, motion } from "framer-motion";
import { checkAccessibilityPermission, checkMicrophonePermission } from "../../api/permissions";
import { setAutoPaste } from "../../api/settings";
import DialogPortal from "../../components/DialogPortal";
import AccessibilityCard from "./AccessibilityCard";
import MicrophoneCard from "./MicrophoneCard";
import Button from "./PermissionButton";
import { useAccessibilityAccess } from "./useAccessibilityAccess";
import { useMicrophoneAccess } from "./useMicrophoneAccess";
import "./permissions.css";

export interface PermissionSetupModalProps {
  isOpen: boolean;
  onClose: () => void;
  onComplete: () => void;
}

/** Leads the user to grant microphone access (required) and Accessibility (for pasting). */
export default function PermissionSetupModal({ isOpen, onClose, onComplete }: PermissionSetupModalProps) {
  // Kept here rather than in the cards, so that closing and reopening the dialog keeps each step's state.
  const microphone = useMicrophoneAccess();
  const accessibility = useAccessibilityAccess();
  const { setGranted: setMicGranted } = microphone;
  const { setGranted: setAccessibilityGranted } = accessibility;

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
  }, [isOpen, setMicGranted, setAccessibilityGranted]);

  const finish = () => {
    if (accessibility.granted) {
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
              <MicrophoneCard access={microphone} />
              <AccessibilityCard access={accessibility} />
            </div>
            <div className="permission-modal-footer">
              <Button kind="secondary" onClick={onClose}>
                Skip for Now
              </Button>
              <Button kind="primary" disabled={!microphone.granted} onClick={finish}>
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
