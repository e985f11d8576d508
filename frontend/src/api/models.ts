import { invoke } from "../lib/bridge";

export const listAvailableModels = () => invoke("list_available_models");
export const getModelStatus = (modelId: string) => invoke("get_model_status", { modelId });
/** Resolves when the download is complete; progress arrives as "model:download-progress". */
export const downloadModel = (modelId: string) => invoke("download_model", { modelId });
export const deleteModel = (modelId: string) => invoke("delete_model", { modelId });
/** Whether the speech model and the selected language model are on disk. */
export const checkModelsDownloaded = () => invoke("check_models_downloaded");
