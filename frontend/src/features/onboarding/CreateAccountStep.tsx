import { useState } from "react";
import { motion } from "framer-motion";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { useNavigate } from "react-router-dom";
import { getSession, readProfile, writeProfile } from "../../api/account";
import { useAuth } from "../../lib/AuthContext";
import { loadPage } from "../../utils/page";
import { accountErrorMessage, accountSchema } from "./accountSchema";
import type { AccountForm, AccountMode } from "./accountSchema";
import { useOnboarding } from "./OnboardingContext";

const ERROR_BOX = {
  padding: "var(--space-3)",
  background: "rgba(239, 68, 68, 0.1)",
  color: "var(--color-error)",
  borderRadius: "var(--radius-md)",
  fontSize: "var(--font-size-sm)",
} as const;

export { ERROR_BOX };

export default function CreateAccountStep() {
  const navigate = useNavigate();
  const { signIn, signUp } = useAuth();
  const { email, error, setError, setEmail, updatePersonalInfo, goToStep } = useOnboarding();
  const [mode, setMode] = useState<AccountMode>("signup");
  const [running, setRunning] = useState(false);
  const empty: AccountForm = { firstName: "", lastName: "", occupation: "", email, password: "", confirmPassword: "" };
  const {
    register,
    handleSubmit,
    reset,
    formState: { errors },
  } = useForm<AccountForm>({ resolver: zodResolver(accountSchema(mode)), defaultValues: empty });

  const onSubmit = async (form: AccountForm) => {
    console.log("[CreateAccountStep] Form submitted:", mode);
    setRunning(true);
    setError(null);
    setEmail(form.email);
    try {
      if (mode === "signup") {
        console.log("[CreateAccountStep] Starting signup flow");
        const details = { firstName: form.firstName, lastName: form.lastName, occupation: form.occupation };
        updatePersonalInfo(details);
        console.log("[CreateAccountStep] Calling signUp...");
        await signUp(form.email, form.password, details);
        console.log("[CreateAccountStep] SignUp successful");
        goToStep(2);
        navigate("/onboarding/complete");
      } else {
        console.log("[CreateAccountStep] Starting signin flow");
        await signIn(form.email, form.password);
        console.log("[CreateAccountStep] SignIn successful");
        const { data } = await getSession();
        const user = data.session?.user;
        const row = user ? await readProfile(user.id) : null;
        if (user && row?.data) {
          // An existing account: mark it onboarded and start the main window afresh.
          await writeProfile(user.id, { onboarding_completed: true, onboarding_completed_at: new Date().toISOString() });
          loadPage("/");
        } else {
          goToStep(2);
          navigate("/onboarding/complete");
        }
      }
    } catch (failure) {
      console.error("[CreateAccountStep] Error in onSubmit:", failure);
      setError(accountErrorMessage(failure, mode));
    } finally {
      console.log("[CreateAccountStep] Setting isLoading to false");
      setRunning(false);
    }
  };

  const switchMode = () => {
    setMode(mode === "signup" ? "signin" : "signup");
    setError(null);
    reset(empty);
  };

  const field = (name: keyof AccountForm, label: string, type: string, placeholder: string) => (
    <div className="onboarding-form-group">
      <label className="onboarding-label" htmlFor={`onboarding-${name}`}>
        {label}
      </label>
      <input
        id={`onboarding-${name}`}
        type={type}
        className={`onboarding-input${errors[name] ? " onboarding-input-error" : ""}`}
        placeholder={placeholder}
        disabled={running}
        aria-invalid={errors[name] ? true : undefined}
        {...register(name)}
      />
      {errors[name] && <span className="onboarding-error-message">{errors[name]?.message}</span>}
    </div>
  );

  const signup = mode === "signup";
  return (
    <motion.div
      className="onboarding-step"
      initial={{ opacity: 0, x: 20 }}
      animate={{ opacity: 1, x: 0 }}
      exit={{ opacity: 0, x: -20 }}
      transition={{ duration: 0.3 }}
    >
      <h1 className="onboarding-step-title">{signup ? "Create your account" : "Welcome back"}</h1>
      <p className="onboarding-step-subtitle">
        {signup ? "Set up your account to start dictating" : "Sign in to continue to talvo"}
      </p>
      {error && (
        <div role="alert" style={ERROR_BOX}>
          {error}
        </div>
      )}
      <form onSubmit={handleSubmit(onSubmit)} noValidate>
        {signup && (
          <>
            <div className="onboarding-form-row">
              {field("firstName", "First Name", "text", "John")}
              {field("lastName", "Last Name", "text", "Doe")}
            </div>
            {field("occupation", "Occupation", "text", "Software Engineer")}
          </>
        )}
        {field("email", "Email", "email", "you@example.com")}
        {field("password", "Password", "password", "••••••••")}
        {signup && field("confirmPassword", "Confirm Password", "password", "••••••••")}
        <div className="onboarding-button-group">
          <button
            type="button"
            className="onboarding-button onboarding-button-secondary"
            disabled={running}
            onClick={() => {
              goToStep(0);
              navigate("/onboarding/welcome");
            }}
          >
            Back
          </button>
          <button type="submit" className="onboarding-button onboarding-button-primary" disabled={running}>
            {running && <span className="onboarding-spinner" aria-hidden="true" />}
            {running ? (signup ? "Creating Account..." : "Signing In...") : signup ? "Create Account" : "Sign In"}
          </button>
        </div>
      </form>
      <p style={{ fontSize: "var(--font-size-sm)", color: "var(--color-text-secondary)", textAlign: "center" }}>
        {signup ? "Already have an account?" : "Don't have an account?"}{" "}
        <button type="button" className="onboarding-link-button" disabled={running} onClick={switchMode}>
          {signup ? "Sign in" : "Create account"}
        </button>
      </p>
    </motion.div>
  );
}
