import { invoke } from "../lib/bridge";
import type { StoredTranscription } from "./contract";

export const loadTranscriptions = () => invoke("load_transcriptions");
export const addTranscription = (transcription: StoredTranscription) => invoke("add_transcription", { transcription });
export const deleteTranscription = (id: string) => invoke("delete_transcription", { id });
export const takeDamagedHistoryFile = () => invoke("take_transcriptions_file_damage");
export const listUnsavedDictations = () => invoke("list_unsaved_dictations");
export const getUnsavedDictationsFileState = () => invoke("get_unsaved_dictations_file_state");
