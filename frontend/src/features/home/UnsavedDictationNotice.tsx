import { useTranslation } from "react-i18next";
import HomeNotice from "./HomeNotice";

/** Says that a dictation did not reach the history (a full disk), and that its text is still on the clipboard. */
export default function UnsavedDictationNotice({ error, onDismiss }: { error: string | null; onDismiss: () => void }) {
  const { t } = useTranslation();
  if (error === null) return null;
  return (
    <HomeNotice
      title={t("home.historySaveFailed")}
      text={t("home.historySaveFailedText", { error })}
      dismissLabel={t("home.historySaveFailedDismiss")}
      onDismiss={onDismiss}
    />
  );
}
