import Button from "./PermissionButton";
import type { AccessibilityAccess } from "./useAccessibilityAccess";

export default function AccessibilityCard({ access }: { access: AccessibilityAccess }) {
  const { granted, busy, restartNotice } = access;
  return (
    <div className={`permission-card${granted ? " permission-card-granted" : ""}`} data-testid="accessibility-card">
      <div className="permission-card-header">
        <span className="permission-icon">⌨️</span>
        <div>
          <div className="permission-title">
            Automatic Pasting <span className="permission-optional">(optional)</span>
          </div>
          <div className="permission-description">
            Pastes transcribed text by sending Ctrl+V; needs an X11 session in which Talvo can send keystrokes.
          </div>
        </div>
        {granted && <span className="permission-badge">✓ Enabled</span>}
      </div>
      {!granted &&
        (restartNotice ? (
          <div className="permission-restart-notice">
            <p className="permission-restart-text">
              Talvo cannot send keystrokes in this session. Restart it in an X11 session whose display accepts them.
            </p>
            <Button kind="primary" onClick={access.restart}>
              Restart talvo
            </Button>
          </div>
        ) : (
          <div className="permission-actions">
            <Button kind="secondary" onClick={access.openSettings}>
              Open Settings
            </Button>
            <Button kind="primary" disabled={busy} onClick={() => void access.recheck()}>
              {busy ? "Checking..." : "I've enabled it"}
            </Button>
          </div>
        ))}
    </div>
  );
}
