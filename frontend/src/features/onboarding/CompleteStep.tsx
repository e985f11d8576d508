import { useEffect, useRef, useState } from "react";
import { motion } from "framer-motion";
import { useNavigate } from "react-router-dom";
import { reloadPage } from "../../utils/page";
import { ERROR_BOX } from "./CreateAccountStep";
import { TOTAL_STEPS, useOnboarding } from "./OnboardingContext";

const HOME_AFTER_MS = 2000;

export default function CompleteStep() {
  const navigate = useNavigate();
  const { completeOnboarding, error, isLoading, goToStep } = useOnboarding();
  const [completing, setCompleting] = useState(false);
  const started = useRef(false);

  // Arriving from the sign-in page starts a fresh flow; the bar still shows the last step.
  useEffect(() => goToStep(TOTAL_STEPS - 1), [goToStep]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    setCompleting(true);
    completeOnboarding()
      .then(() => {
        window.setTimeout(() => navigate("/"), HOME_AFTER_MS);
      })
      .catch((failure) => {
        console.error("Failed to complete onboarding:", failure);
        setCompleting(false);
      });
    // Once per mount: the ref also keeps a development double-run from completing twice.
  }, [completeOnboarding, navigate]);

  const description = completing
    ? "Setting up your account..."
    : error
      ? "There was an error completing setup. Redirecting anyway..."
      : "Welcome to talvo! Let's get started.";

  return (
    <motion.div
      className="onboarding-step onboarding-welcome"
      initial={{ opacity: 0, scale: 0.95 }}
      animate={{ opacity: 1, scale: 1 }}
      transition={{ duration: 0.3 }}
    >
      <motion.div
        className="onboarding-logo"
        aria-hidden="true"
        initial={{ scale: 0 }}
        animate={{ scale: 1 }}
        transition={{ delay: 0.2, type: "spring", stiffness: 200 }}
      >
        🎉
      </motion.div>
      <h1 className="onboarding-welcome-title">You&apos;re all set!</h1>
      <p className="onboarding-welcome-description">{description}</p>
      {(completing || isLoading) && (
        <div style={{ display: "flex", justifyContent: "center" }}>
          <span className="onboarding-spinner" data-testid="onboarding-spinner" />
        </div>
      )}
      {error && (
        <>
          <div role="alert" style={ERROR_BOX}>
            {error}
          </div>
          <button
            type="button"
            className="onboarding-button onboarding-button-primary"
            onClick={() => {
              started.current = false;
              reloadPage();
            }}
          >
            Retry
          </button>
        </>
      )}
    </motion.div>
  );
}
