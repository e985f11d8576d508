import { useTranslation } from "react-i18next";

/** Says that a dictation did not reach the history (a full disk), and that its text is still on the clipboard. */
export default function UnsavedDictationNotice({ error, onDismiss }: { error: string | null; onDismiss: () => void }) {
  const { t } = useTranslation();
  if (error === null) return null;
  return (
    <div className="model-warning-banner model-warning-llm-error" role="alert">
      <div className="model-warning-icon" aria-hidden="true">
        ⚠️
      </div>
      <div className="model-warning-text">
        <strong className="model-warning-title">{t("home.historySaveFailed")}</strong>
        <p>{t("home.historySaveFailedText", { error })}</p>
      </div>
      <button type="button" className="model-warning-button" onClick={onDismiss}>
        {t("home.historySaveFailedDismiss")}
      </button>
    </div>
  );
}
