import { useTranslation } from "react-i18next";
import DamagedModelFile from "./DamagedModelFile";
import { formatSize, isRequiredModel, modelDescription, progressText } from "./modelsModel";
import type { ModelCardView, ModelInfo } from "./modelsModel";

export interface ModelCardProps {
  model: ModelInfo;
  view: ModelCardView;
  onUse: () => void;
  onRemove: () => void;
  onDownload: () => void;
}

/** One model of the catalog: name, size and description, and the actions its state allows. */
export default function ModelCard({ model, view, onUse, onRemove, onDownload }: ModelCardProps) {
  const { t } = useTranslation();
  return (
    <div
      className={`model-card${view.active ? " model-card-active" : ""}`}
      data-testid={`model-${model.id}`}
    >
      <div className="model-header">
        <span className="model-name">{model.name}</span>
        {isRequiredModel(model.id) && (
          <span
            className="model-required-badge"
            style={{
              fontSize: 11,
              fontWeight: 600,
              background: "transparent",
              border: "1px solid var(--color-text-tertiary)",
              borderRadius: 4,
              padding: "1px 6px",
            }}
          >
            Required
          </span>
        )}
        {view.active && <span className="model-active-badge">Active</span>}
      </div>
      <div className="model-size">{formatSize(model.size_gb)}</div>
      <div style={{ fontSize: 13, color: "var(--color-text-tertiary)" }}>{modelDescription(model.id)}</div>
      <div className="model-actions">
        {view.actions.kind === "downloaded" && (
          <>
            {view.actions.canUse && (
              <button type="button" className="btn-primary btn-small" onClick={onUse}>
                Use
              </button>
            )}
            <button type="button" className="btn-secondary btn-small" onClick={onRemove}>
              {t("models.remove")}
            </button>
          </>
        )}
        {view.actions.kind === "downloading" && (
          <>
            <div className="download-progress">
              <div className="progress-bar">
                <div className="progress-fill" style={{ width: `${view.actions.percent ?? 0}%` }} />
              </div>
            </div>
            <span className="progress-text">{progressText(view.actions.percent)}</span>
          </>
        )}
        {view.actions.kind === "damaged" && <DamagedModelFile reason={view.actions.reason} onDownload={onDownload} />}
        {view.actions.kind === "download" && (
          <button type="button" className="btn-primary" onClick={onDownload}>
            {t("models.download")}
          </button>
        )}
      </div>
    </div>
  );
}
