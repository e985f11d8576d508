import type { DownloadProgressEvent, ModelStatus } from "../../api/contract";

export type { DownloadProgressEvent, ModelInfo, ModelStatus } from "../../api/contract";

export const SPEECH_MODEL_ID = "whisper-base";
export const DEFAULT_LLM_MODEL_ID = "gemma-2-2b";

const REQUIRED = new Set([SPEECH_MODEL_ID, DEFAULT_LLM_MODEL_ID]);
// Maps throughout: model ids come from the back end's catalog and events, and an id such as
// "constructor" must not find a plain object's inherited members.
const DESCRIPTIONS = new Map([
  ["whisper-base", "Required for speech recognition"],
  ["gemma-2-2b", "Required for text formatting"],
  ["phi-3-mini-q5", "Optional - Alternative formatting model"],
  ["qwen-2.5-3b", "Optional - Alternative formatting model"],
]);

export function isRequiredModel(id: string): boolean {
  return REQUIRED.has(id);
}

export function modelDescription(id: string): string {
  return DESCRIPTIONS.get(id) ?? "";
}

/** Every catalog model but the speech model rewrites text and can be selected. */
export function isLanguageModel(id: string): boolean {
  return id !== SPEECH_MODEL_ID;
}

export type StatusMap = ReadonlyMap<string, ModelStatus>;
export type ProgressMap = ReadonlyMap<string, number>;

/**
 * A progress event marks a known model as downloading again: the partly written file makes the
 * back end report it as present, which must not end the progress display early.
 */
export function applyProgress(
  statuses: StatusMap,
  progress: ProgressMap,
  event: DownloadProgressEvent,
): { statuses: StatusMap; progress: ProgressMap } {
  const nextProgress = new Map(progress).set(event.model_id, event.percent);
  const current = statuses.get(event.model_id);
  const nextStatuses = current
    ? new Map(statuses).set(event.model_id, { ...current, is_downloading: true, is_downloaded: false })
    : statuses;
  return { statuses: nextStatuses, progress: nextProgress };
}

/**
 * The models shown as downloading whose download this tab did not start (a tab opened, or a page
 * loaded, while it ran): no answer of its own tells the tab when they end.
 */
export function followedDownloads(statuses: StatusMap, progress: ProgressMap, own: ReadonlySet<string>): string[] {
  const shown = new Set(progress.keys());
  for (const [id, status] of statuses) if (status.is_downloading) shown.add(id);
  return [...shown].filter((id) => !own.has(id)).sort();
}

export type CardActions =
  | { kind: "downloaded"; canUse: boolean }
  | { kind: "downloading"; percent: number | undefined }
  | { kind: "damaged"; reason: string }
  | { kind: "download" };

export interface ModelCardView {
  active: boolean;
  actions: CardActions;
}

export function modelCardView(
  id: string,
  status: ModelStatus | undefined,
  percent: number | undefined,
  selected: string,
): ModelCardView {
  const downloading = percent !== undefined || status?.is_downloading === true;
  const downloaded = status?.is_downloaded === true;
  const active = isLanguageModel(id) && id === selected && downloaded;
  let actions: CardActions;
  if (downloaded) actions = { kind: "downloaded", canUse: isLanguageModel(id) && !active };
  else if (downloading) actions = { kind: "downloading", percent };
  else if (status?.damaged) actions = { kind: "damaged", reason: status.damaged };
  else actions = { kind: "download" };
  return { active, actions };
}

/** "12.3%" for a known percentage, "Downloading..." before the first progress event. */
export function progressText(percent: number | undefined): string {
  return percent === undefined ? "Downloading..." : `${percent.toFixed(1)}%`;
}

/**
 * A model size as the page writes numbers ("0.14", "1.6", "2"); the catalog's 32-bit sizes are
 * trimmed to the precision they carry so that 0.14 never shows as 0.14000000059604645.
 */
export function formatSize(sizeGb: number): string {
  return `${Number(sizeGb.toPrecision(7))} GB`;
}
