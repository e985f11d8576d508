import { AnimatePresence, motion } from "framer-motion";
import { Navigate, Route, Routes, useLocation } from "react-router-dom";
import AnalyticsPage from "../features/analytics/AnalyticsPage";
import AuthCallbackPage from "../features/auth/AuthCallbackPage";
import EmailConfirmedPage from "../features/auth/EmailConfirmedPage";
import SignInPage from "../features/auth/SignInPage";
import HomePage, { type HomePageProps } from "../features/home/HomePage";
import SettingsPage, { type SettingsPageProps } from "../features/settings/SettingsPage";

export type MainRoutesProps = HomePageProps & SettingsPageProps;

const pageMotion = {
  initial: { opacity: 0, y: 8 },
  animate: { opacity: 1, y: 0 },
  exit: { opacity: 0, y: -8 },
  transition: { duration: 0.2 },
};

/** The signed-in pages; the leaving page finishes its exit before the next one enters. */
export default function MainRoutes(props: MainRoutesProps) {
  const location = useLocation();
  return (
    <AnimatePresence mode="wait">
      <motion.div key={location.pathname} {...pageMotion}>
        <Routes location={location}>
          <Route
            path="/"
            element={
              <HomePage
                transcriptions={props.transcriptions}
                setTranscriptions={props.setTranscriptions}
                saveFailure={props.saveFailure}
                dismissSaveFailure={props.dismissSaveFailure}
                customStyles={props.customStyles}
                selectedFlavor={props.selectedFlavor}
                setSelectedFlavor={props.setSelectedFlavor}
                configuredHotkey={props.configuredHotkey}
                setConfiguredHotkey={props.setConfiguredHotkey}
              />
            }
          />
          <Route path="/analytics" element={<AnalyticsPage transcriptions={props.transcriptions} />} />
          <Route
            path="/settings"
            element={
              <SettingsPage
                customStyles={props.customStyles}
                setCustomStyles={props.setCustomStyles}
                configuredHotkey={props.configuredHotkey}
                setConfiguredHotkey={props.setConfiguredHotkey}
              />
            }
          />
          <Route path="/signin" element={<SignInPage />} />
          <Route path="/auth/callback" element={<AuthCallbackPage />} />
          <Route path="/email-confirmed-success" element={<EmailConfirmedPage />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Routes>
      </motion.div>
    </AnimatePresence>
  );
}
