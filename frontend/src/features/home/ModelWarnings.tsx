import { AnimatePresence, motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { useModelWarnings } from "./useModelWarnings";

function WarningBanner({
  variant,
  title,
  text,
  action,
}: {
  variant: "" | "model-warning-llm" | "model-warning-llm-error";
  title: string;
  text: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <motion.div
      className={`model-warning-banner${variant ? ` ${variant}` : ""}`}
      role="alert"
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: "auto", opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      transition={{ duration: 0.3, ease: [0.4, 0, 0.2, 1] }}
    >
      <div className="model-warning-icon" aria-hidden="true">
        ⚠️
      </div>
      <div className="model-warning-text">
        <strong className="model-warning-title">{title}</strong>
        <p>{text}</p>
      </div>
      {action && (
        <button
          type="button"
          className={`model-warning-button${variant === "model-warning-llm" ? " model-warning-button-llm" : ""}`}
          onClick={action.onClick}
        >
          {action.label}
        </button>
      )}
    </motion.div>
  );
}

/**
 * Banners for a missing (or damaged) speech model, a missing (or damaged) language model and a
 * failing language-model backend; the last two only matter for styles that rewrite (not "raw").
 * A damaged file's banner names why and offers the download that replaces it.
 */
export default function ModelWarnings({ selectedFlavor }: { selectedFlavor: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { speechModelMissing, languageModelMissing, speechModelDamaged, languageModelDamaged, backendError } =
    useModelWarnings(selectedFlavor);
  const openModelsTab = () => navigate("/settings", { state: { tab: "models" } });
  const downloadAgain = { label: t("models.downloadAgain"), onClick: openModelsTab };

  return (
    <AnimatePresence initial={false}>
      {speechModelMissing && speechModelDamaged === null && (
        <WarningBanner
          key="speech"
          variant=""
          title={t("warnings.speechModelNotFound")}
          text={t("warnings.downloadWhisper")}
          action={{ label: t("warnings.download"), onClick: openModelsTab }}
        />
      )}
      {speechModelDamaged !== null && (
        <WarningBanner
          key="speech-damaged"
          variant=""
          title={t("warnings.speechModelDamaged")}
          text={speechModelDamaged}
          action={downloadAgain}
        />
      )}
      {languageModelMissing && languageModelDamaged === null && selectedFlavor !== "raw" && (
        <WarningBanner
          key="llm"
          variant="model-warning-llm"
          title={t("warnings.llmModelNotFound")}
          text={t("warnings.downloadLlm")}
          action={{ label: t("warnings.download"), onClick: openModelsTab }}
        />
      )}
      {languageModelDamaged !== null && selectedFlavor !== "raw" && (
        <WarningBanner
          key="llm-damaged"
          variant="model-warning-llm"
          title={t("warnings.llmModelDamaged")}
          text={languageModelDamaged}
          action={downloadAgain}
        />
      )}
      {backendError !== null && selectedFlavor !== "raw" && (
        <WarningBanner
          key="backend"
          variant="model-warning-llm-error"
          title={t("warnings.llmBackendError")}
          text={t("warnings.llmBackendErrorText")}
        />
      )}
    </AnimatePresence>
  );
}
