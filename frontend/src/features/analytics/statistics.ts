import type { HistoryRecord } from "../home/historyModel";
import { recordLanguage } from "../home/historyModel";
import { TYPING_SPEED_KEY } from "../../api/storage";
import { readStored, typingSpeedSchema } from "../../lib/storedValues";

export const DEFAULT_WPM = 40;

export interface DistributionEntry {
  name: string;
  value: number;
  color: string;
}

export interface DailyCount {
  date: Date;
  count: number;
}

/** Number of white-space separated words; 0 for an empty or blank text. */
export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export function totalWords(records: HistoryRecord[]): number {
  return records.reduce((sum, record) => sum + countWords(record.formattedText), 0);
}

/**
 * Hours that typing the history would have taken, to one decimal place (halves round up).
 * Computed as one division so that exact halves such as 1.25 are not blurred by a chain of
 * floating-point steps.
 */
export function hoursSaved(records: HistoryRecord[], wordsPerMinute = DEFAULT_WPM): number {
  return Math.round((totalWords(records) * 10) / (wordsPerMinute * 60)) / 10;
}

/** The stored typing speed, or 40 when nothing (or an empty text) is stored or the value does not fit. */
export function readTypingSpeed(stored: string | null | undefined): number {
  return readStored(TYPING_SPEED_KEY, stored || null, typingSpeedSchema) ?? DEFAULT_WPM;
}

const STYLE_COLORS = { raw: "#9CA3AF", basic: "#6B7280", professional: "#F59E0B" } as const;
const LANGUAGE_COLORS = { english: "#3B82F6", spanish: "#10B981" } as const;
const MODEL_COLORS = ["#8B5CF6", "#EC4899", "#14B8A6", "#F59E0B", "#6366F1"];
// A Map: model ids come from the history file, and an id such as "constructor" must not find a
// plain object's inherited members.
const MODEL_NAMES = new Map([
  ["phi-3-mini-q5", "Phi-3"],
  ["qwen-2.5-3b", "Qwen 2.5"],
  ["llama-3.2-3b", "Llama 3.2"],
  ["gemma-2-2b", "Gemma 2"],
  ["mistral-7b", "Mistral"],
]);

/** Custom styles and any unknown id count as "basic". */
export function styleDistribution(records: HistoryRecord[]): DistributionEntry[] {
  const counts = { raw: 0, basic: 0, professional: 0 };
  for (const record of records) {
    if (record.flavor === "raw") counts.raw += 1;
    else if (record.flavor === "professional") counts.professional += 1;
    else counts.basic += 1;
  }
  return (Object.keys(counts) as Array<keyof typeof counts>)
    .filter((name) => counts[name] > 0)
    .map((name) => ({ name, value: counts[name], color: STYLE_COLORS[name] }));
}

/** Counts in order of first appearance, coloured by a fixed table or by position. */
function countInOrder(names: Array<string | null>, colorOf: (name: string, index: number) => string) {
  const counts = new Map<string, number>();
  for (const name of names) {
    if (name !== null) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return [...counts].map(([name, value], index) => ({ name, value, color: colorOf(name, index) }));
}

export function languageDistribution(records: HistoryRecord[]): DistributionEntry[] {
  return countInOrder(
    records.map((record) => (recordLanguage(record).startsWith("es") ? "spanish" : "english")),
    (name) => LANGUAGE_COLORS[name as keyof typeof LANGUAGE_COLORS],
  );
}

export function modelDisplayName(modelId: string): string {
  return MODEL_NAMES.get(modelId) ?? modelId.split("-")[0];
}

/** Raw dictations without a model never touched a language model and are left out. */
export function modelDistribution(records: HistoryRecord[]): DistributionEntry[] {
  return countInOrder(
    records.map((record) => {
      if (record.modelId) return modelDisplayName(record.modelId);
      return record.flavor === "raw" ? null : "unknown";
    }),
    (_name, index) => MODEL_COLORS[index % MODEL_COLORS.length],
  );
}

export const HEATMAP_DAYS = 84;

export function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** One entry per local calendar day, from 83 days before `now` up to today, oldest first. */
export function dailyCounts(records: HistoryRecord[], now: Date = new Date()): DailyCount[] {
  const days: DailyCount[] = [];
  for (let back = HEATMAP_DAYS - 1; back >= 0; back -= 1) {
    // Built from the calendar fields so that a daylight-saving change never skips or repeats a day.
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    days.push({ date, count: records.filter((record) => sameLocalDay(record.timestamp, date)).length });
  }
  return days;
}
