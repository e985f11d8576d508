import { useCallback, useEffect, useState } from "react";
import { BrowserRouter, Navigate, Route, Routes, useLocation, useNavigate } from "react-router-dom";
import AuroraBackground from "../components/effects/AuroraBackground";
import AuthCallbackPage from "../features/auth/AuthCallbackPage";
import { AuthProvider } from "../lib/AuthContext";
import AuthPage from "../features/auth/AuthPage";
import ConnectionRequiredScreen from "../features/auth/ConnectionRequiredScreen";
import EmailConfirmedPage from "../features/auth/EmailConfirmedPage";
import HotkeyOverlay from "../features/indicators/HotkeyOverlay";
import type { OverlayState } from "../features/indicators/dictationStatus";
import Onboarding from "../features/onboarding/Onboarding";
import PermissionSetupModal from "../features/permissions/PermissionSetupModal";
import MainRoutes from "./MainRoutes";
import { rememberPendingSignUp } from "./account/pendingSignUp";
import { useAccountSession, type ProfileStatus } from "./account/useAccountSession";
import { useDictationEvents, useMicrophoneCheck, useSettingsSync, useStoredData } from "./useBackendSync";
import { useConnection } from "./useConnection";
import { useDictationSaving } from "./useDictationSaving";

const AURORA_COLORS = ["#EA580C", "#FBBF24", "#FFFBEB"];

export default function App() {
  const { connectionStatus, isConnectionRetrying, retryConnection } = useConnection();
  useEffect(() => {
    console.log("[App] Mounted");
  }, []);
  const { transcriptions, setTranscriptions, historyLoaded, customStyles, setCustomStyles } = useStoredData();
  const account = useAccountSession();
  const { selectedFlavor, setSelectedFlavor, configuredHotkey, setConfiguredHotkey } = useSettingsSync(customStyles);

  const [overlayState, setOverlayState] = useState<OverlayState>("hidden");
  const [audioLevel, setAudioLevel] = useState(0);
  const [isPermissionModalOpen, setIsPermissionModalOpen] = useState(false);
  const openPermissionModal = useCallback(() => setIsPermissionModalOpen(true), []);
  const closePermissionModal = useCallback(() => setIsPermissionModalOpen(false), []);
  const { saveDictation, saveFailure, dismissSaveFailure } = useDictationSaving(setTranscriptions, historyLoaded);
  useDictationEvents({ setOverlayState, setAudioLevel, saveDictation, openPermissionModal });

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

  const routeSet = chooseRouteSet(isOnboarded, isAuthenticated, profileStatus);
  // A signed-in user whose profile is still being read: a path that only the coming route set
  // knows (such as "/" right after signing in) waits for it instead of being sent back to the
  // start of onboarding.
  const settling = routeSet === "onboarding" && isAuthenticated === true && profileStatus === "loading";
  let fallback;
  if (routeSet === "sign-in") fallback = <Navigate to="/auth" replace />;
  else if (routeSet === "main") {
    fallback = (
      <div className="app-layout">
        <MainRoutes
          transcriptions={transcriptions}
          setTranscriptions={setTranscriptions}
          saveFailure={saveFailure}
          dismissSaveFailure={dismissSaveFailure}
          customStyles={customStyles}
          setCustomStyles={setCustomStyles}
          selectedFlavor={selectedFlavor}
          setSelectedFlavor={setSelectedFlavor}
          configuredHotkey={configuredHotkey}
          setConfiguredHotkey={setConfiguredHotkey}
        />
      </div>
    );
  } else if (settling) fallback = <div className="app-loading">Loading...</div>;
  else fallback = <Navigate to="/onboarding/welcome" replace />;

  return (
    <AuthProvider onAwaitingConfirmation={rememberPendingSignUp}>
      <BrowserRouter>
        <AuroraBackground colorStops={AURORA_COLORS} blend={0.7} amplitude={1.2} speed={0.3} />
        {/* One route table for every set: a page that two sets share (the onboarding flow, the
            sign-in page) stays mounted when the set changes instead of starting over. */}
        <Routes>
          <Route path="/onboarding/*" element={<Onboarding />} />
          {routeSet !== "main" && <Route path="/auth" element={<AuthPage />} />}
          {routeSet === "onboarding" && <Route path="/auth/callback" element={<AuthCallbackPage />} />}
          {routeSet === "onboarding" && <Route path="/email-confirmed-success" element={<EmailConfirmedPage />} />}
          <Route path="*" element={fallback} />
        </Routes>
        <LeaveOnboardingStart when={routeSet === "main"} />
        {routeSet === "main" && (
          <>
            <HotkeyOverlay
              state={overlayState}
              selectedStyle={selectedFlavor}
              audioLevel={audioLevel}
              customStyles={customStyles}
              onHide={() => setOverlayState("hidden")}
            />
            <PermissionSetupModal isOpen={isPermissionModalOpen} onClose={closePermissionModal} onComplete={closePermissionModal} />
          </>
        )}
      </BrowserRouter>
    </AuthProvider>
  );
}

/** The onboarding pages before an account exists; the completion page leads on by itself. */
const ONBOARDING_START = new Set(["/onboarding", "/onboarding/", "/onboarding/welcome", "/onboarding/create-account"]);

/**
 * Takes the window from the start of onboarding to the main pages once it may show them: a session
 * of an onboarded account can arrive after the window went to the welcome page (a confirmation link
 * at start, which races the first auth event), and the onboarding routes would otherwise keep it there.
 */
function LeaveOnboardingStart({ when }: { when: boolean }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    if (when && ONBOARDING_START.has(pathname)) navigate("/", { replace: true });
  }, [when, pathname, navigate]);
  return null;
}

type RouteSet = "sign-in" | "main" | "onboarding";

/** Which pages the window offers: by whether onboarding is done, a session exists and the profile is read. */
function chooseRouteSet(isOnboarded: boolean | null, isAuthenticated: boolean | null, profileStatus: ProfileStatus): RouteSet {
  if (!isOnboarded) return "onboarding";
  return isAuthenticated === false || profileStatus === "unknown" ? "sign-in" : "main";
}
