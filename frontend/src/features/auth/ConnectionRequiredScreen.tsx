import { motion } from "framer-motion";

export interface ConnectionRequiredScreenProps {
  onRetry: () => void;
  isRetrying?: boolean;
}

export default function ConnectionRequiredScreen({ onRetry, isRetrying = false }: ConnectionRequiredScreenProps) {
  return (
    <motion.div
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      style={{ position: "fixed", inset: 0, zIndex: 9999, background: "var(--color-bg)", display: "flex" }}
    >
      <div
        style={{
          margin: "auto",
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          padding: "var(--space-8)",
          textAlign: "center",
        }}
      >
        <div style={{ fontSize: 64, marginBottom: "var(--space-4)" }}>📡</div>
        <h1 style={{ fontSize: "var(--font-size-2xl)", marginBottom: "var(--space-2)" }}>Connection Required</h1>
        <p
          style={{
            fontSize: "var(--font-size-lg)",
            color: "var(--color-text-secondary)",
            maxWidth: 500,
            marginBottom: "var(--space-6)",
          }}
        >
          talvo requires an internet connection to verify your account. Please check your connection and try again.
        </p>
        <button
          type="button"
          onClick={onRetry}
          disabled={isRetrying}
          style={{
            padding: "var(--space-3) var(--space-6)",
            fontSize: "var(--font-size-base)",
            color: "white",
            border: "none",
            borderRadius: "var(--radius-md)",
            background: isRetrying ? "var(--color-border)" : "var(--color-primary)",
            opacity: isRetrying ? 0.7 : 1,
            cursor: isRetrying ? "not-allowed" : "pointer",
          }}
        >
          {isRetrying ? "Retrying..." : "Retry Connection"}
        </button>
      </div>
    </motion.div>
  );
}
