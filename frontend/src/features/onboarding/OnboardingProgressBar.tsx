import { useOnboarding } from "./OnboardingContext";

export default function OnboardingProgressBar() {
  const { currentStep, totalSteps } = useOnboarding();
  return (
    <div className="onboarding-progress-bar">
      <div
        className="onboarding-progress-fill"
        data-testid="onboarding-progress"
        style={{ width: `${((currentStep + 1) / totalSteps) * 100}%` }}
      />
    </div>
  );
}
