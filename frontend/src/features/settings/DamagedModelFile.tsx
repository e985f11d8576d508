import { useTranslation } from "react-i18next";

/**
 * A model file that its check refused: why, and the download that replaces it (the back end
 * fetches a refused file again instead of accepting it).
 */
export default function DamagedModelFile({ reason, onDownload }: { reason: string; onDownload: () => void }) {
  const { t } = useTranslation();
  return (
    <>
      <p className="model-damaged" role="status">
        <strong>{t("models.damaged")}</strong> {reason}
      </p>
      <button type="button" className="btn-primary" onClick={onDownload}>
        {t("models.downloadAgain")}
      </button>
    </>
  );
}
