import { BUILT_IN_STYLE_IDS, type CustomStyle } from "./types";

/** One history entry as the main window holds it (the time stamp as a date value). */
export interface HistoryRecord {
  id: string;
  timestamp: Date;
  rawText: string;
  formattedText: string;
  flavor: string;
  language?: string | null;
  modelId?: string | null;
}


export type StyleFilter = "all" | "raw" | "basic" | "professional";
export type LanguageFilter = "all" | "en" | "es";
export type DateFilter = "all" | "today" | "week" | "month";

export interface HistoryFilters {
  search: string;
  style: StyleFilter;
  language: LanguageFilter;
  date: DateFilter;
}

export const NO_FILTERS: HistoryFilters = { search: "", style: "all", language: "all", date: "all" };

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

/** The record's language, or "en" when the dictation did not say. */
export function recordLanguage(record: Pick<HistoryRecord, "language">): string {
  return record.language ? record.language : "en";
}

/** Whole days since the record, rounded down; negative for a time in the future. */
export function ageInDays(timestamp: Date, now: Date): number {
  return Math.floor((now.getTime() - timestamp.getTime()) / DAY_MS);
}

const DATE_LIMITS: Record<Exclude<DateFilter, "all">, number> = { today: 0, week: 7, month: 30 };

function passesDate(record: HistoryRecord, filter: DateFilter, now: Date): boolean {
  if (filter === "all") return true;
  return ageInDays(record.timestamp, now) <= DATE_LIMITS[filter];
}

function passesSearch(record: HistoryRecord, search: string): boolean {
  if (search === "") return true;
  const needle = search.toLowerCase();
  return (
    record.rawText.toLowerCase().includes(needle) || record.formattedText.toLowerCase().includes(needle)
  );
}

/** The records that pass all four filters, in their original order. */
export function filterHistory<T extends HistoryRecord>(records: T[], filters: HistoryFilters, now: Date): T[] {
  return records.filter(
    (record) =>
      passesSearch(record, filters.search) &&
      (filters.style === "all" || record.flavor === filters.style) &&
      (filters.language === "all" || recordLanguage(record).startsWith(filters.language)) &&
      passesDate(record, filters.date, now),
  );
}

export interface TranslatedText {
  key: string;
  params?: Record<string, number>;
}

/** "Just now", "5h ago", "Yesterday" or "3d ago" as a translation key with its values. */
export function relativeTime(timestamp: Date, now: Date): TranslatedText {
  const elapsed = now.getTime() - timestamp.getTime();
  const hours = Math.floor(elapsed / HOUR_MS);
  const days = Math.floor(elapsed / DAY_MS);
  if (hours < 1) return { key: "home.justNow" };
  if (hours < 24) return { key: "home.hoursAgo", params: { hours } };
  if (days === 1) return { key: "home.yesterday" };
  return { key: "home.daysAgo", params: { days } };
}

/** "ES" for Spanish dictations, "EN" otherwise; null when the record has no language. */
export function languageBadge(language: string | null | undefined): "ES" | "EN" | null {
  if (!language) return null;
  return language.startsWith("es") ? "ES" : "EN";
}

/** The family part of a model id ("gemma-2-2b" → "gemma"); null without a model. */
export function modelBadge(modelId: string | null | undefined): string | null {
  if (!modelId) return null;
  return modelId.split("-")[0];
}

type Translate = (key: string, options?: { defaultValue?: string }) => string;

/** The name a style id is shown under: translated built-ins, custom style names, else the id. */
export function styleDisplayName(id: string, customStyles: CustomStyle[], t: Translate): string {
  if ((BUILT_IN_STYLE_IDS as readonly string[]).includes(id)) {
    return t(`styles.${id}`, { defaultValue: id });
  }
  return customStyles.find((style) => style.id === id)?.name ?? id;
}
