import { useState, type FormEvent } from "react";
import { motion } from "framer-motion";
import { useNavigate } from "react-router-dom";
import { getSession, readOnboardingCompleted, signInWithPassword } from "../../api/account";
import { signInErrorText } from "./signInErrors";

/** Whether the user's profile says onboarding is done; a missing row or an error counts as not done. */
async function onboardingCompleted(userId: string): Promise<boolean | null> {
  const { data, error } = await readOnboardingCompleted(userId);
  if (error || !data) return null;
  return data.onboarding_completed;
}

export default function AuthPage() {
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [isLoading, setIsLoading] = useState(false);

  async function handleSubmit(event: FormEvent) {
    event.preventDefault();
    console.log("[AuthPage] Starting sign in");
    setIsLoading(true);
    setError(null);
    try {
      console.log("[AuthPage] Checking for existing session...");
      const { data: existing } = await getSession();
      if (existing.session?.user) {
        console.log("[AuthPage] Already signed in, checking profile...");
        if ((await onboardingCompleted(existing.session.user.id)) === true) {
          console.log("[AuthPage] Already authenticated and onboarding complete, navigating to app");
          navigate("/");
        } else {
          console.log("[AuthPage] Already authenticated but onboarding incomplete, navigating to complete");
          navigate("/onboarding/complete");
        }
        return;
      }
      console.log("[AuthPage] No existing session, proceeding with sign-in...");
      const { data, error: signInError } = await signInWithPassword(email, password);
      console.log("[AuthPage] SignIn response:", { hasUser: !!data.user, error: signInError });
      if (signInError) throw signInError;
      if (data.user) {
        console.log("[AuthPage] User signed in successfully");
        const completed = await onboardingCompleted(data.user.id);
        console.log("[AuthPage] Profile:", { onboarding_completed: completed });
        if (completed === true) {
          console.log("[AuthPage] Onboarding complete, navigating to app");
          navigate("/");
        } else {
          console.log("[AuthPage] Onboarding not complete, navigating to complete step");
          navigate("/onboarding/complete");
        }
      }
    } catch (err) {
      console.error("[AuthPage] Sign in error:", err);
      setError(signInErrorText(err));
    } finally {
      console.log("[AuthPage] Setting isLoading to false");
      setIsLoading(false);
    }
  }

  return (
    <motion.div className="auth-page" initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.3 }}>
      <div className="auth-container">
        <button type="button" className="auth-back-button" onClick={() => navigate("/onboarding/welcome")}>
          ← Back
        </button>
        <div className="auth-header">
          <h1 className="auth-title">Welcome to talvo</h1>
          <p className="auth-subtitle">Sign in to continue to your account.</p>
        </div>
        <form className="auth-form" onSubmit={handleSubmit}>
          <div className="auth-form-group">
            <label className="auth-label" htmlFor="email">
              Email
            </label>
            <input
              id="email"
              className="auth-input"
              type="email"
              required
              autoFocus
              placeholder="you@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </div>
          <div className="auth-form-group">
            <label className="auth-label" htmlFor="password">
              Password
            </label>
            <input
              id="password"
              className="auth-input"
              type="password"
              required
              placeholder="••••••••"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
          {error && (
            <div className="auth-error" role="alert">
              {error}
            </div>
          )}
          <button type="submit" className="auth-button" disabled={isLoading}>
            {isLoading ? "Signing in..." : "Sign In"}
          </button>
        </form>
      </div>
    </motion.div>
  );
}
