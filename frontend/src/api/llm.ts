import { invoke } from "../lib/bridge";

/** The id of the language model that rewrites dictations. */
export const getLlmModel = () => invoke("get_llm_model");
export const setLlmModel = (modelId: string) => invoke("set_llm_model", { modelId });
/** Rejects with the reason when the rewriting back end cannot run. */
export const checkLlmBackendHealth = () => invoke("check_llm_backend_health");
