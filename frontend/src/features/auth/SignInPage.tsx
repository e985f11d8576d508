import { useState } from "react";
import { motion } from "framer-motion";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { z } from "zod";
import { useNavigate } from "react-router-dom";
import { useAuth } from "../../lib/AuthContext";

const schema = z.object({
  email: z.string().email("Invalid email address"),
  password: z.string().min(1, "Password is required"),
});
type SignInForm = z.infer<typeof schema>;

const label = { display: "block", fontSize: 14, fontWeight: 500, marginBottom: 6 } as const;
const fieldError = { color: "var(--color-error)", fontSize: 12, marginTop: 4 } as const;

export default function SignInPage() {
  const navigate = useNavigate();
  const { signIn } = useAuth();
  const [error, setError] = useState<string | null>(null);
  const [isSubmitting, setIsSubmitting] = useState(false);
  const {
    register,
    handleSubmit,
    formState: { errors },
  } = useForm<SignInForm>({ resolver: zodResolver(schema) });

  async function onSubmit(values: SignInForm) {
    setIsSubmitting(true);
    setError(null);
    try {
      await signIn(values.email, values.password);
      navigate("/settings");
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "Failed to sign in");
    } finally {
      setIsSubmitting(false);
    }
  }

  return (
    <motion.div
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      style={{ display: "flex", alignItems: "center", justifyContent: "center", minHeight: "100vh", padding: 20 }}
    >
      <div
        style={{
          width: "100%",
          maxWidth: 400,
          background: "var(--color-bg-secondary)",
          borderRadius: 12,
          padding: 32,
          boxShadow: "var(--shadow-lg)",
        }}
      >
        <button
          type="button"
          onClick={() => navigate(-1)}
          style={{
            display: "flex",
            alignItems: "center",
            gap: 6,
            background: "none",
            border: "none",
            cursor: "pointer",
            color: "var(--color-text-secondary)",
            fontSize: 14,
            marginBottom: 16,
          }}
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <path d="M19 12H5M12 19l-7-7 7-7" />
          </svg>
          Back
        </button>
        <h1 style={{ fontSize: 24, fontWeight: 600, marginBottom: 8 }}>Sign In to Talvo</h1>
        <p style={{ fontSize: 14, color: "var(--color-text-secondary)", marginBottom: 24 }}>Sign in to reach your account.</p>
        {error && (
          <div
            role="alert"
            style={{
              padding: 12,
              background: "rgba(239, 68, 68, 0.1)",
              color: "var(--color-error)",
              borderRadius: 8,
              fontSize: 14,
              marginBottom: 16,
            }}
          >
            {error}
          </div>
        )}
        <form onSubmit={handleSubmit(onSubmit)} noValidate style={{ display: "flex", flexDirection: "column", gap: 16 }}>
          <div>
            <label htmlFor="signin-email" style={label}>
              Email
            </label>
            <input
              id="signin-email"
              type="email"
              className="settings-input"
              placeholder="you@example.com"
              disabled={isSubmitting}
              {...register("email")}
            />
            {errors.email && <p style={fieldError}>{errors.email.message}</p>}
          </div>
          <div>
            <label htmlFor="signin-password" style={label}>
              Password
            </label>
            <input
              id="signin-password"
              type="password"
              className="settings-input"
              placeholder="••••••••"
              disabled={isSubmitting}
              {...register("password")}
            />
            {errors.password && <p style={fieldError}>{errors.password.message}</p>}
          </div>
          <button type="submit" className="btn-primary" disabled={isSubmitting} style={{ width: "100%" }}>
            {isSubmitting ? "Signing in..." : "Sign In"}
          </button>
        </form>
        <p style={{ marginTop: 16, fontSize: 14, textAlign: "center", color: "var(--color-text-secondary)" }}>
          Don&apos;t have an account?{" "}
          <button
            type="button"
            onClick={() => window.alert("Please use the onboarding flow to create a new account. This feature will be improved soon.")}
            style={{ background: "none", border: "none", color: "var(--color-brand)", cursor: "pointer", fontSize: 14, padding: 0 }}
          >
            Create account
          </button>
        </p>
      </div>
    </motion.div>
  );
}
