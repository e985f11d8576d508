import { useEffect } from "react";
import { closeWindow } from "../../api/shell";
import ConfirmationNotice from "./ConfirmationNotice";

export const CLOSE_AFTER_MS = 3000;

export default function EmailConfirmedPage() {
  useEffect(() => {
    const timer = setTimeout(() => {
      closeWindow().catch((error) => console.error("[EmailConfirmed] Failed to close window:", error));
    }, CLOSE_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);
  return <ConfirmationNotice checkColor="inherit" secondaryColor="var(--color-text-secondary, #6b7280)" />;
}
