import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { getLlmModel, setLlmModel } from "../../api/llm";
import { deleteModel, downloadModel, getModelStatus, listAvailableModels } from "../../api/models";
import { useBackendEvent } from "../../api/events";
import { askDialog } from "../../api/shell";
import { errorText } from "../../utils/errorText";
import {
  DEFAULT_LLM_MODEL_ID,
  applyProgress,
  formatSize,
  isRequiredModel,
  modelCardView,
  modelDescription,
  progressText,
} from "./modelsModel";
import type { ModelInfo, ModelStatus, ProgressMap, StatusMap } from "./modelsModel";

interface Downloads {
  statuses: StatusMap;
  progress: ProgressMap;
}

function withoutKey<T>(map: ReadonlyMap<string, T>, key: string): ReadonlyMap<string, T> {
  const rest = new Map(map);
  rest.delete(key);
  return rest;
}

/** The model catalog: download with progress, delete, and choose the rewriting model. */
export default function ModelsTab() {
  const { t } = useTranslation();
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [downloads, setDownloads] = useState<Downloads>({ statuses: new Map(), progress: new Map() });
  const [selected, setSelected] = useState(DEFAULT_LLM_MODEL_ID);

  const loadModels = useCallback(async () => {
    try {
      const list = await listAvailableModels();
      setModels(list);
      const statuses = new Map<string, ModelStatus>();
      const downloading: string[] = [];
      for (const model of list) {
        const status = await getModelStatus(model.id);
        statuses.set(model.id, status);
        if (status.is_downloading) downloading.push(model.id);
      }
      setDownloads((current) => {
        const progress = new Map(current.progress);
        for (const id of downloading) if (!progress.has(id)) progress.set(id, 0);
        return { statuses, progress };
      });
    } catch (error) {
      console.error("Failed to load models:", error);
    }
  }, []);

  useEffect(() => {
    // The catalog and its statuses come from the back end; the state is set once they answer.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void loadModels();
    getLlmModel()
      .then(setSelected)
      .catch((error) => console.error("Failed to load selected model:", error));
  }, [loadModels]);

  useBackendEvent("model:download-progress", (event) =>
    setDownloads((current) => applyProgress(current.statuses, current.progress, event)),
  );

  const putStatus = (id: string, status: ModelStatus) =>
    setDownloads((current) => ({ statuses: new Map(current.statuses).set(id, status), progress: withoutKey(current.progress, id) }));

  const download = async (id: string) => {
    setDownloads((current) => ({ ...current, progress: new Map(current.progress).set(id, 0) }));
    try {
      await downloadModel(id);
      putStatus(id, await getModelStatus(id));
    } catch (error) {
      console.error("Download failed:", error);
      window.alert(`Download failed: ${errorText(error)}`);
      // The progress events flagged the card as downloading; read the truth back so that it
      // offers the download again instead of waiting forever.
      try {
        putStatus(id, await getModelStatus(id));
      } catch {
        setDownloads((current) => {
          const status = current.statuses.get(id);
          const statuses = status ? new Map(current.statuses).set(id, { ...status, is_downloading: false }) : current.statuses;
          return { statuses, progress: withoutKey(current.progress, id) };
        });
      }
    }
  };

  const remove = async (id: string) => {
    console.log("Remove button clicked for:", id);
    const confirmed = await askDialog("Delete this model? You can re-download it later.", "Confirm Deletion", "warning").catch(
      (error) => {
        console.error("Delete failed:", error);
        return false;
      },
    );
    if (!confirmed) return;
    try {
      await deleteModel(id);
      await loadModels();
    } catch (error) {
      console.error("Delete failed:", error);
      window.alert(`Delete failed: ${errorText(error)}`);
    }
  };

  const use = async (id: string) => {
    try {
      await setLlmModel(id);
      setSelected(id);
    } catch (error) {
      console.error("Failed to select model:", error);
    }
  };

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
            <div
              key={model.id}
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
                      <button type="button" className="btn-primary btn-small" onClick={() => void use(model.id)}>
                        Use
                      </button>
                    )}
                    <button type="button" className="btn-secondary btn-small" onClick={() => void remove(model.id)}>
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
                {view.actions.kind === "download" && (
                  <button type="button" className="btn-primary" onClick={() => void download(model.id)}>
                    {t("models.download")}
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
