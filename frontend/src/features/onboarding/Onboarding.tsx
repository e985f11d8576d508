import { AnimatePresence } from "framer-motion";
import { Navigate, Route, Routes, useLocation } from "react-router-dom";
import CompleteStep from "./CompleteStep";
import CreateAccountStep from "./CreateAccountStep";
import { OnboardingProvider } from "./OnboardingContext";
import OnboardingProgressBar from "./OnboardingProgressBar";
import WelcomeStep from "./WelcomeStep";
import "./onboarding.css";

/** The first-run flow under "/onboarding/*": welcome, account, completion. */
export default function Onboarding() {
  const location = useLocation();
  return (
    <OnboardingProvider>
      <OnboardingProgressBar />
      <div className="onboarding-container">
        <AnimatePresence mode="wait">
          <Routes location={location} key={location.pathname}>
            <Route index element={<Navigate to="/onboarding/welcome" replace />} />
            <Route path="welcome" element={<WelcomeStep />} />
            <Route path="create-account" element={<CreateAccountStep />} />
            <Route path="complete" element={<CompleteStep />} />
            <Route path="*" element={null} />
          </Routes>
        </AnimatePresence>
      </div>
    </OnboardingProvider>
  );
}
