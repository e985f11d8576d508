import { useEffect } from "react";
import { closeWindow } from "../../api/shell";
import ConfirmationNotice from "./ConfirmationNotice";
import { CLOSE_AFTER_MS } from "./EmailConfirmedPage";

export default function AuthCallbackPage() {
  useEffect(() => {
    console.log("Email confirmation callback received");
    // The address may carry tokens in its fragment; the console never gets them.
    console.log("URL:", window.location.href.split("#")[0]);
    // Deliberately not cancelled when the page is left.
    setTimeout(() => {
      closeWindow().catch((error) => console.error("[AuthCallback] Failed to close window:", error));
    }, CLOSE_AFTER_MS);
  }, []);
  return <ConfirmationNotice checkColor="var(--color-success, #10b981)" secondaryColor="var(--color-text-secondary)" />;
}
