import { useTranslation } from "react-i18next";
import ModelCard from "./ModelCard";
import { modelCardView } from "./modelsModel";
import { useModelCatalog } from "./useModelCatalog";

/** The model catalog: download with progress, delete, and choose the rewriting model. */
export default function ModelsTab() {
  const { t } = useTranslation();
  const { models, downloads, selected, download, remove, use } = useModelCatalog();

  return (
    <div className="models-tab">
      <h2 className="settings-section-title">{t("models.title")}</h2>
      <p className="settings-section-description">
        Download and manage AI models for text formatting. Models are stored locally and run entirely on your device.
      </p>
      <p style={{ fontSize: 14, color: "var(--color-text-secondary)" }}>
        <strong>Required:</strong> Whisper Base and Gemma 2 2B are needed to use talvo. The other models are optional
        alternatives you can try.
      </p>
      <div className="models-list">
        {models.map((model) => {
          const percent = downloads.progress.get(model.id);
          const view = modelCardView(model.id, downloads.statuses.get(model.id), percent, selected);
          return (
            <ModelCard
              key={model.id}
              model={model}
              view={view}
              onUse={() => void use(model.id)}
              onRemove={() => void remove(model.id)}
              onDownload={() => void download(model.id)}
            />
          );
        })}
      </div>
    </div>
  );
}
