import { useState } from "react";
import { checkMicrophonePermission, openSettingsPane, requestMicrophonePermission } from "../../api/permissions";
import { errorText } from "../../utils/errorText";

/**
 * The microphone step: ask for access; when it is refused, open the desktop's sound settings and offer a
 * check once the user has enabled it there.
 */
export function useMicrophoneAccess() {
  const [granted, setGranted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [settingsRoute, setSettingsRoute] = useState(false);

  const request = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const status = await requestMicrophonePermission();
      if (status === "granted") {
        setGranted(true);
        setSettingsRoute(false);
      } else {
        setMessage("Microphone access needed. Opening the sound settings...");
        setSettingsRoute(true);
        try {
          await openSettingsPane("microphone");
        } catch (error) {
          console.error("Failed to open settings:", error);
          setMessage("Please choose a microphone in your desktop's sound settings.");
        }
      }
    } catch (error) {
      console.error("Microphone permission error:", error);
      setMessage(`Could not access microphone: ${errorText(error)}`);
      setSettingsRoute(true);
    } finally {
      setBusy(false);
    }
  };

  const recheck = async () => {
    setBusy(true);
    setMessage(null);
    try {
      if ((await checkMicrophonePermission()) === "granted") {
        setGranted(true);
        setSettingsRoute(false);
      } else {
        setMessage("Microphone access still not enabled. Please check your desktop's sound settings.");
      }
    } catch (error) {
      console.error("Microphone recheck error:", error);
      setMessage(`Could not check microphone: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return { granted, setGranted, busy, message, settingsRoute, request, recheck };
}

export type MicrophoneAccess = ReturnType<typeof useMicrophoneAccess>;
