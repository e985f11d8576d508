import Button from "./PermissionButton";
import type { MicrophoneAccess } from "./useMicrophoneAccess";

export default function MicrophoneCard({ access }: { access: MicrophoneAccess }) {
  const { granted, busy, message, settingsRoute } = access;
  return (
    <div className={`permission-card${granted ? " permission-card-granted" : ""}`} data-testid="microphone-card">
      <div className="permission-card-header">
        <span className="permission-icon">🎙️</span>
        <div>
          <div className="permission-title">Microphone Access</div>
          <div className="permission-description">Required to record your voice. Audio stays on your device.</div>
        </div>
        {granted && <span className="permission-badge">✓ Granted</span>}
      </div>
      {!granted && (
        <>
          {message && <div className="permission-error">{message}</div>}
          {settingsRoute ? (
            <div className="permission-actions">
              <Button kind="secondary" disabled={busy} onClick={() => void access.request()}>
                Open Settings
              </Button>
              <Button kind="primary" disabled={busy} onClick={() => void access.recheck()}>
                {busy ? "Checking..." : "I've enabled it"}
              </Button>
            </div>
          ) : (
            <Button kind="primary" disabled={busy} onClick={() => void access.request()}>
              {busy ? "Checking..." : "Enable Microphone"}
            </Button>
          )}
        </>
      )}
    </div>
  );
}
