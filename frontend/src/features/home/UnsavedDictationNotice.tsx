import { useTranslation } from "react-i18next";
import type { SaveFailure } from "../../transcription/types";
import HomeNotice from "./HomeNotice";

/**
 * Says how many dictations wait to be saved to the history (a full disk), that they are tried
 * again, and that the clipboard holds only the last dictation's text.
 */
export default function UnsavedDictationNotice({ failure, onDismiss }: { failure: SaveFailure | null; onDismiss: () => void }) {
  const { t } = useTranslation();
  if (failure === null) return null;
  // What is true of every dictation that waits; the back end's error text follows.
  const sentences = [t("home.historySaveFailedRetry"), t("home.historySaveFailedClipboard")];
  return (
    <HomeNotice
      title={t("home.historySaveFailed", { count: failure.waiting })}
      text={[...sentences, failure.error].join(" ")}
      dismissLabel={t("home.historySaveFailedDismiss")}
      onDismiss={onDismiss}
    />
  );
}
