import { useCallback, useEffect, useState } from "react";
import { useBackendEvent } from "../../api/events";
import { getLlmModel, setLlmModel } from "../../api/llm";
import { deleteModel, downloadModel, getModelStatus, listAvailableModels } from "../../api/models";
import { askDialog } from "../../api/shell";
import { errorText } from "../../utils/errorText";
import { DEFAULT_LLM_MODEL_ID, applyProgress, followedDownloads } from "./modelsModel";
import type { ModelInfo, ModelStatus, ProgressMap, StatusMap } from "./modelsModel";

export interface Downloads {
  statuses: StatusMap;
  progress: ProgressMap;
}

// How often the state of a download that this tab follows is read: the back end sends no event
// when a download fails, and the last progress event comes before the download has ended.
const FOLLOW_INTERVAL_MS = 1000;

function withoutKey<T>(map: ReadonlyMap<string, T>, key: string): ReadonlyMap<string, T> {
  const rest = new Map(map);
  rest.delete(key);
  return rest;
}

/**
 * The model catalog as the back end reports it, with each model's status and download progress
 * and the selected language model, and the actions on it: download, delete (after asking) and use.
 */
export function useModelCatalog() {
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [downloads, setDownloads] = useState<Downloads>({ statuses: new Map(), progress: new Map() });
  const [selected, setSelected] = useState(DEFAULT_LLM_MODEL_ID);
  const [own, setOwn] = useState<ReadonlySet<string>>(new Set());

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

  const putStatus = useCallback(
    (id: string, status: ModelStatus) =>
      setDownloads((current) => ({ statuses: new Map(current.statuses).set(id, status), progress: withoutKey(current.progress, id) })),
    [],
  );

  // A download that another tab or an earlier page started ends when the back end stops reporting it.
  const followed = JSON.stringify(followedDownloads(downloads.statuses, downloads.progress, own));
  useEffect(() => {
    const ids = JSON.parse(followed) as string[];
    if (ids.length === 0) return undefined;
    const timer = window.setInterval(() => {
      for (const id of ids) {
        getModelStatus(id).then(
          (status) => {
            if (!status.is_downloading) putStatus(id, status);
          },
          (error) => console.error("Failed to read the download state:", error),
        );
      }
    }, FOLLOW_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [followed, putStatus]);

  const download = async (id: string) => {
    setOwn((current) => new Set(current).add(id));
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
    } finally {
      setOwn((current) => new Set([...current].filter((other) => other !== id)));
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

  return { models, downloads, selected, download, remove, use };
}
