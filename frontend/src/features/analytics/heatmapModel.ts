import type { DailyCount } from "./statistics";
import { sameLocalDay } from "./statistics";

export type HeatLevel = "empty" | "low" | "medium" | "high" | "max";

export const HEAT_LEVELS: HeatLevel[] = ["empty", "low", "medium", "high", "max"];

/** The scale maximum: the largest count of all days given, at least 1. */
export function heatScaleMax(data: DailyCount[]): number {
  return data.reduce((max, day) => Math.max(max, day.count), 1);
}

export function heatLevel(count: number, max: number): HeatLevel {
  if (count <= 0) return "empty";
  const ratio = count / max;
  if (ratio <= 0.25) return "low";
  if (ratio <= 0.5) return "medium";
  if (ratio <= 0.75) return "high";
  return "max";
}

export interface MonthCell {
  /** Day of the month, or null for the padding cells before the first and after the last day. */
  day: number | null;
  count: number;
}

/**
 * The calendar of one month in weeks of seven cells, Sunday first: padding before the first
 * day, then every day with its count (0 for days outside `data`), padding to the end of the week.
 */
export function monthWeeks(year: number, month: number, data: DailyCount[]): MonthCell[][] {
  const leading = new Date(year, month, 1).getDay();
  const daysInMonth = new Date(year, month + 1, 0).getDate();
  const cells: MonthCell[] = Array.from({ length: leading }, () => ({ day: null, count: 0 }));
  for (let day = 1; day <= daysInMonth; day += 1) {
    const date = new Date(year, month, day);
    cells.push({ day, count: data.find((entry) => sameLocalDay(entry.date, date))?.count ?? 0 });
  }
  while (cells.length % 7 !== 0) cells.push({ day: null, count: 0 });
  const weeks: MonthCell[][] = [];
  for (let start = 0; start < cells.length; start += 7) weeks.push(cells.slice(start, start + 7));
  return weeks;
}

export interface MonthRef {
  year: number;
  month: number;
}

export function previousMonth({ year, month }: MonthRef): MonthRef {
  return month === 0 ? { year: year - 1, month: 11 } : { year, month: month - 1 };
}

export function nextMonth({ year, month }: MonthRef): MonthRef {
  return month === 11 ? { year: year + 1, month: 0 } : { year, month: month + 1 };
}

/** "March 2026" or "marzo de 2026", by the interface language. */
export function monthTitle({ year, month }: MonthRef, language: string): string {
  const locale = language.startsWith("es") ? "es-ES" : "en-US";
  return new Date(year, month, 1).toLocaleDateString(locale, { month: "long", year: "numeric" });
}
