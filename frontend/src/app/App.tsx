import { useCallback, useEffect, useState } from "react";
import { BrowserRouter, Navigate, Route, Routes } from "react-router-dom";
import AuroraBackground from "../features/effects/AuroraBackground";
import AuthCallbackPage from "../features/auth/AuthCallbackPage";
import { AuthProvider } from "../features/auth/AuthContext";
import AuthPage from "../features/auth/AuthPage";
import ConnectionRequiredScreen from "../features/auth/ConnectionRequiredScreen";
import EmailConfirmedPage from "../features/auth/EmailConfirmedPage";
import HotkeyOverlay from "../features/indicators/HotkeyOverlay";
import Onboarding from "../features/onboarding/Onboarding";
import PermissionSetupModal from "../features/permissions/PermissionSetupModal";
import MainRoutes from "./MainRoutes";
import type { OverlayState, Transcription } from "./types";
import { useAccountSession } from "./useAccountSession";
import { useDictationEvents, useMicrophoneCheck, useSettingsSync, useStoredData } from "./useBackendSync";
import { useConnection } from "./useConnection";

const AURORA_COLORS = ["#EA580C", "#FBBF24", "#FFFBEB"];

export default function App() {
  const { connectionStatus, isConnectionRetrying, retryConnection } = useConnection();
  useEffect(() => {
    console.log("[App] Mounted");
  }, []);
  const { transcriptions, setTranscriptions, customStyles, setCustomStyles } = useStoredData();
  const account = useAccountSession();
  const { selectedFlavor, setSelectedFlavor, configuredHotkey, setConfiguredHotkey } = useSettingsSync(customStyles);

  const [overlayState, setOverlayState] = useState<OverlayState>("hidden");
  const [audioLevel, setAudioLevel] = useState(0);
  const [isPermissionModalOpen, setIsPermissionModalOpen] = useState(false);
  const openPermissionModal = useCallback(() => setIsPermissionModalOpen(true), []);
  const closePermissionModal = useCallback(() => setIsPermissionModalOpen(false), []);
  const addTranscription = useCallback(
    (entry: Transcription) => setTranscriptions((list) => [entry, ...list]),
    [setTranscriptions],
  );
  useDictationEvents({ setOverlayState, setAudioLevel, addTranscription, openPermissionModal });

  const { isOnboarded, isAuthenticated, profileStatus, profileLoadTimedOut } = account;
  useMicrophoneCheck(isOnboarded === true && isAuthenticated === true && profileStatus === "loaded", openPermissionModal);

  if (connectionStatus === "disconnected") {
    return <ConnectionRequiredScreen onRetry={retryConnection} isRetrying={isConnectionRetrying} />;
  }
  const waiting =
    connectionStatus === "checking" ||
    isOnboarded === null ||
    (isOnboarded && isAuthenticated === null) ||
    (isOnboarded && isAuthenticated && profileStatus === "loading" && !profileLoadTimedOut);
  if (waiting) {
    return <div className="app-loading">Loading...</div>;
  }
  if (profileLoadTimedOut) {
    return <ConnectionRequiredScreen onRetry={account.retryProfile} isRetrying={account.isProfileRetrying} />;
  }

  let routes;
  if (isOnboarded && (isAuthenticated === false || profileStatus === "unknown")) {
    routes = (
      <Routes>
        <Route path="/auth" element={<AuthPage />} />
        <Route path="/onboarding/*" element={<Onboarding />} />
        <Route path="*" element={<Navigate to="/auth" replace />} />
      </Routes>
    );
  } else if (isOnboarded) {
    routes = (
      <>
        <Routes>
          <Route path="/onboarding/*" element={<Onboarding />} />
          <Route
            path="*"
            element={
              <div className="app-layout">
                <MainRoutes
                  transcriptions={transcriptions}
                  setTranscriptions={setTranscriptions}
                  customStyles={customStyles}
                  setCustomStyles={setCustomStyles}
                  selectedFlavor={selectedFlavor}
                  setSelectedFlavor={setSelectedFlavor}
                  configuredHotkey={configuredHotkey}
                  setConfiguredHotkey={setConfiguredHotkey}
                />
              </div>
            }
          />
        </Routes>
        <HotkeyOverlay
          state={overlayState}
          selectedStyle={selectedFlavor}
          audioLevel={audioLevel}
          customStyles={customStyles}
          onHide={() => setOverlayState("hidden")}
        />
        <PermissionSetupModal isOpen={isPermissionModalOpen} onClose={closePermissionModal} onComplete={closePermissionModal} />
      </>
    );
  } else {
    routes = (
      <Routes>
        <Route path="/onboarding/*" element={<Onboarding />} />
        <Route path="/auth" element={<AuthPage />} />
        <Route path="/auth/callback" element={<AuthCallbackPage />} />
        <Route path="/email-confirmed-success" element={<EmailConfirmedPage />} />
        <Route path="*" element={<Navigate to="/onboarding/welcome" replace />} />
      </Routes>
    );
  }

  return (
    <AuthProvider>
      <BrowserRouter>
        <AuroraBackground colorStops={AURORA_COLORS} blend={0.7} amplitude={1.2} speed={0.3} />
        {routes}
      </BrowserRouter>
    </AuthProvider>
  );
}
