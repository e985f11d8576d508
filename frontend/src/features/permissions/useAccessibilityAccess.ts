import { useState } from "react";
import { checkAccessibilityPermission, openSettingsPane } from "../../api/permissions";
import { restartProcess } from "../../api/shell";

/**
 * The Accessibility step (for pasting): open the system settings and check again; a grant that
 * the running process does not see yet needs a restart.
 */
export function useAccessibilityAccess() {
  const [granted, setGranted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [restartNotice, setRestartNotice] = useState(false);

  const openSettings = () => {
    openSettingsPane("accessibility").catch((error) => console.error("Failed to open settings:", error));
  };

  const recheck = async () => {
    setBusy(true);
    try {
      const trusted = await checkAccessibilityPermission();
      setGranted(trusted);
      if (!trusted) setRestartNotice(true);
    } catch (error) {
      console.error("Accessibility check error:", error);
    } finally {
      setBusy(false);
    }
  };

  const restart = () => {
    restartProcess().catch((error) => console.error("Failed to restart:", error));
  };

  return { granted, setGranted, busy, restartNotice, openSettings, recheck, restart };
}

export type AccessibilityAccess = ReturnType<typeof useAccessibilityAccess>;
