import { motion } from "framer-motion";
import { useNavigate } from "react-router-dom";
import { useAuth } from "../../lib/AuthContext";
import { loadPage } from "../../utils/page";
import { useOnboarding } from "./OnboardingContext";

function EntryButton({
  variant,
  icon,
  title,
  description,
  onClick,
}: {
  variant: "primary" | "secondary";
  icon: string;
  title: string;
  description: string;
  onClick: () => void;
}) {
  return (
    <motion.button
      type="button"
      className={`entry-point-btn entry-point-${variant}`}
      whileHover={{ scale: 1.02 }}
      whileTap={{ scale: 0.98 }}
      onClick={onClick}
    >
      <span className="entry-point-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="entry-point-content">
        <span className="entry-point-title">{title}</span>
        <span className="entry-point-description">{description}</span>
      </span>
    </motion.button>
  );
}

export default function WelcomeStep() {
  const navigate = useNavigate();
  const { user, profile } = useAuth();
  const { setEntryPoint, goToStep } = useOnboarding();

  const tryNow = () => {
    setEntryPoint("try-now");
    if (user) {
      if (profile?.onboarding_completed) {
        loadPage("/");
        return;
      }
      goToStep(2);
      navigate("/onboarding/complete");
      return;
    }
    goToStep(1);
    navigate("/onboarding/create-account");
  };

  const signIn = () => {
    setEntryPoint("sign-in");
    navigate("/auth");
  };

  return (
    <motion.div
      className="onboarding-step onboarding-welcome"
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -20 }}
      transition={{ duration: 0.3 }}
    >
      <div className="onboarding-logo" aria-hidden="true">
        🎙️
      </div>
      <h1 className="onboarding-welcome-title">Welcome to Talvo</h1>
      <p className="onboarding-welcome-description">
        Transform your voice into perfectly formatted text with the power of AI. Never struggle with messy transcriptions
        again.
      </p>
      <div className="welcome-entry-points">
        <EntryButton
          variant="primary"
          icon="✨"
          title="Get Started"
          description="New here? Create your account and start dictating"
          onClick={tryNow}
        />
        <EntryButton variant="secondary" icon="👤" title="Sign In" description="Already have an account" onClick={signIn} />
      </div>
    </motion.div>
  );
}
