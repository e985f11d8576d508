import { describe, expect, it } from "vitest";
import { waveformDots } from "../waveformDots";

const summary = (level: number, count: number) =>
  waveformDots(level, count).map((dot) => (dot.active ? Math.round(dot.fillPercent) : "-"));

describe("waveformDots", () => {
  it.each<[number, number, Array<number | string>]>([
    [0, 5, ["-", "-", "-", "-", "-"]],
    [1, 5, [100, 100, 100, 100, 100]],
    [0.5, 5, [100, 100, 50, "-", "-"]],
    [0.6, 5, [100, 100, 100, "-", "-"]],
    [0.7, 5, [100, 100, 100, 50, "-"]],
    [0.05, 5, [25, "-", "-", "-", "-"]],
    [0.5, 7, [100, 100, 100, 50, "-", "-", "-"]],
    [1.7, 5, [100, 100, 100, 100, 100]],
    [-0.2, 5, ["-", "-", "-", "-", "-"]],
  ])("level %s over %s dots", (level, count, expected) => {
    expect(summary(level, count)).toEqual(expected);
  });
});
