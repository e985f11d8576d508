import { describe, expect, it } from "vitest";
import { heatLevel, heatScaleMax, monthTitle, monthWeeks, nextMonth, previousMonth } from "../heatmapModel";
import type { HeatLevel } from "../heatmapModel";

describe("heatLevel", () => {
  it.each<[number, number, HeatLevel]>([
    [0, 8, "empty"],
    [1, 8, "low"],
    [2, 8, "low"],
    [3, 8, "medium"],
    [4, 8, "medium"],
    [5, 8, "high"],
    [6, 8, "high"],
    [7, 8, "max"],
    [8, 8, "max"],
    [1, 1, "max"],
  ])("%s of %s is %s", (count, max, level) => {
    expect(heatLevel(count, max)).toBe(level);
  });

  it("scales to the largest count, at least 1", () => {
    expect(heatScaleMax([])).toBe(1);
    expect(heatScaleMax([{ date: new Date(), count: 0 }])).toBe(1);
    expect(heatScaleMax([{ date: new Date(), count: 3 }, { date: new Date(), count: 9 }])).toBe(9);
  });
});

describe("monthWeeks", () => {
  it("pads March 2026 (starts on a Sunday) only at the end", () => {
    const weeks = monthWeeks(2026, 2, [{ date: new Date(2026, 2, 3), count: 4 }]);
    expect(weeks).toHaveLength(5);
    expect(weeks[0][0]).toEqual({ day: 1, count: 0 });
    expect(weeks[0][2]).toEqual({ day: 3, count: 4 });
    expect(weeks[4].map((c) => c.day)).toEqual([29, 30, 31, null, null, null, null]);
  });

  it("pads February 2025 (starts on a Saturday) with six leading cells", () => {
    const weeks = monthWeeks(2025, 1, []);
    expect(weeks[0].map((c) => c.day)).toEqual([null, null, null, null, null, null, 1]);
    expect(weeks.flat().filter((c) => c.day !== null)).toHaveLength(28);
    expect(weeks.flat().length % 7).toBe(0);
  });
});

describe("month navigation and title", () => {
  it.each([
    [{ year: 2026, month: 0 }, { year: 2025, month: 11 }],
    [{ year: 2026, month: 5 }, { year: 2026, month: 4 }],
  ])("previous of %j is %j", (from, to) => {
    expect(previousMonth(from)).toEqual(to);
  });

  it.each([
    [{ year: 2025, month: 11 }, { year: 2026, month: 0 }],
    [{ year: 2026, month: 4 }, { year: 2026, month: 5 }],
  ])("next of %j is %j", (from, to) => {
    expect(nextMonth(from)).toEqual(to);
  });

  it.each([
    ["en", "March 2026"],
    ["es", "marzo de 2026"],
    ["es-ES", "marzo de 2026"],
  ])("language %s titles the month %s", (language, title) => {
    expect(monthTitle({ year: 2026, month: 2 }, language)).toBe(title);
  });
});
