import { useTranslation } from "react-i18next";
import type { SaveFailure } from "../../transcription/types";
import HomeNotice from "./HomeNotice";

/**
 * Says how many dictations wait to be saved to the history (a full disk), that they are tried
 * again, and that the clipboard holds only the last dictation's text; and, when some of them could
 * not be kept on disk either, that a quit loses those (how many, unless it is all of them).
 */
export default function UnsavedDictationNotice({ failure, onDismiss }: { failure: SaveFailure | null; onDismiss: () => void }) {
  const { t } = useTranslation();
  if (failure === null) return null;
  const { memoryOnly } = failure;
  // What is true of every dictation that waits, then of those a quit would lose; the back end's
  // error text follows.
  const sentences = [
    t("home.historySaveFailedRetry"),
    t("home.historySaveFailedClipboard"),
    memoryOnly && t(memoryOnly.count < failure.waiting ? "home.historyMemoryOnlySome" : "home.historyMemoryOnlyAll", memoryOnly),
  ];
  return (
    <HomeNotice
      title={t("home.historySaveFailed", { count: failure.waiting })}
      text={[...sentences, failure.error].filter(Boolean).join(" ")}
      dismissLabel={t("home.historySaveFailedDismiss")}
      onDismiss={onDismiss}
    />
  );
}
