import type { CSSProperties } from "react";

/** The centred "Email Confirmed!" notice shared by the two confirmation pages. */
export default function ConfirmationNotice({ checkColor, secondaryColor }: { checkColor: string; secondaryColor: string }) {
  const column: CSSProperties = {
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    minHeight: "100vh",
    padding: 20,
    textAlign: "center",
  };
  return (
    <div style={column}>
      <div style={{ fontSize: 64, marginBottom: 20, color: checkColor }}>✓</div>
      <h1 style={{ fontSize: 32, color: "var(--color-success, #10b981)", marginBottom: 16 }}>Email Confirmed!</h1>
      <p style={{ fontSize: 18, color: secondaryColor, marginBottom: 8 }}>Your email has been verified successfully.</p>
      <p style={{ fontSize: 14, color: secondaryColor }}>You can close this window and return to the app.</p>
    </div>
  );
}
