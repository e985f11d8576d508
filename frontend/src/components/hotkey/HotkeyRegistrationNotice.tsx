import { useTranslation } from "react-i18next";
import "./hotkey.css";
import { useHotkeyRegistration } from "../../hooks/useHotkeyRegistration";

/**
 * Shown next to the hotkey while it does not work: the desktop refused it (its window manager
 * often holds Alt+Space) or its text does not parse. Says why; the Change button beside it opens
 * the hotkey dialog.
 */
export default function HotkeyRegistrationNotice() {
  const { t } = useTranslation();
  const registration = useHotkeyRegistration();
  if (!registration || registration.registered) return null;
  return (
    <p className="hotkey-not-registered" role="alert" data-testid="hotkey-not-registered">
      {t("settings.hotkeyNotRegistered", { reason: registration.error ?? "" })}
    </p>
  );
}
