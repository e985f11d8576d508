import { describe, expect, it } from "vitest";
import {
  NO_FILTERS,
  filterHistory,
  languageBadge,
  modelBadge,
  relativeTime,
  styleDisplayName,
} from "../historyModel";
import type { HistoryFilters, HistoryRecord } from "../historyModel";

const NOW = new Date("2026-03-15T12:00:00Z");
const HOUR = 3_600_000;

function record(id: string, overrides: Partial<HistoryRecord> = {}): HistoryRecord {
  return {
    id,
    timestamp: new Date(NOW.getTime() - HOUR),
    rawText: `raw ${id}`,
    formattedText: `Formatted ${id}`,
    flavor: "basic",
    language: "en",
    modelId: "gemma-2-2b",
    ...overrides,
  };
}

const HISTORY: HistoryRecord[] = [
  record("a", { rawText: "buy milk", formattedText: "Buy Milk.", flavor: "raw" }),
  record("b", { flavor: "professional", language: "es-ES", timestamp: new Date(NOW.getTime() - 23 * HOUR) }),
  record("c", { language: null, timestamp: new Date(NOW.getTime() - 25 * HOUR) }),
  record("d", { flavor: "custom-1", language: "es", timestamp: new Date(NOW.getTime() - 7 * 24 * HOUR - HOUR) }),
  record("e", { language: "en-US", timestamp: new Date(NOW.getTime() - 31 * 24 * HOUR) }),
  record("f", { timestamp: new Date(NOW.getTime() + 5 * HOUR) }),
];

const ids = (filters: Partial<HistoryFilters>) =>
  filterHistory(HISTORY, { ...NO_FILTERS, ...filters }, NOW).map((r) => r.id);

describe("filterHistory", () => {
  it.each<[string, Partial<HistoryFilters>, string[]]>([
    ["no filter", {}, ["a", "b", "c", "d", "e", "f"]],
    ["search matches the raw text, ignoring case", { search: "MILK" }, ["a"]],
    ["search matches the formatted text", { search: "formatted c" }, ["c"]],
    ["search is not trimmed", { search: " milk " }, []],
    ["style raw", { style: "raw" }, ["a"]],
    ["style basic leaves custom styles out", { style: "basic" }, ["c", "e", "f"]],
    ["language en includes records without one", { language: "en" }, ["a", "c", "e", "f"]],
    ["language es takes es and es-ES", { language: "es" }, ["b", "d"]],
    ["today is the last 24 hours, future included", { date: "today" }, ["a", "b", "f"]],
    ["week is up to 7 whole days", { date: "week" }, ["a", "b", "c", "d", "f"]],
    ["month is up to 30 whole days", { date: "month" }, ["a", "b", "c", "d", "f"]],
    ["filters combine", { language: "es", style: "professional", date: "today" }, ["b"]],
  ])("%s", (_name, filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });
});

describe("relativeTime", () => {
  const MIN = 60_000;
  it.each<[string, number, string, Record<string, number> | undefined]>([
    ["seconds ago", 30_000, "home.justNow", undefined],
    ["59 minutes ago", 59 * MIN, "home.justNow", undefined],
    ["exactly an hour", HOUR, "home.hoursAgo", { hours: 1 }],
    ["23 hours", 23 * HOUR + 59 * MIN, "home.hoursAgo", { hours: 23 }],
    ["25 hours", 25 * HOUR, "home.yesterday", undefined],
    ["47 hours", 47 * HOUR, "home.yesterday", undefined],
    ["48 hours", 48 * HOUR, "home.daysAgo", { days: 2 }],
    ["ten days", 240 * HOUR, "home.daysAgo", { days: 10 }],
    ["in the future", -5 * HOUR, "home.justNow", undefined],
  ])("%s", (_name, elapsed, key, params) => {
    expect(relativeTime(new Date(NOW.getTime() - elapsed), NOW)).toEqual(params ? { key, params } : { key });
  });
});

describe("badges and style names", () => {
  it.each([
    ["es", "ES"],
    ["es-ES", "ES"],
    ["en", "EN"],
    ["fr", "EN"],
    [null, null],
    ["", null],
  ])("language %j badge %j", (language, badge) => {
    expect(languageBadge(language)).toBe(badge);
  });

  it.each([
    ["gemma-2-2b", "gemma"],
    ["mistral", "mistral"],
    [null, null],
  ])("model %j badge %j", (id, badge) => {
    expect(modelBadge(id)).toBe(badge);
  });

  const t = (key: string, options?: { defaultValue?: string }) =>
    key === "styles.basic" ? "Basic" : (options?.defaultValue ?? key);
  const custom = [{ id: "1700", name: "Pirate", description: "Arr" }];

  it.each([
    ["basic", "Basic"],
    ["raw", "raw"],
    ["1700", "Pirate"],
    ["gone", "gone"],
  ])("style %s is named %s", (id, name) => {
    expect(styleDisplayName(id, custom, t)).toBe(name);
  });
});
