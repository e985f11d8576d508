import { describe, expect, it } from "vitest";
import { countWords, hoursSaved, readTypingSpeed, totalWords } from "../wordCounts";
import { historyRecord as record } from "../../testing/historyRecord";

const withWords = (n: number) => record({ formattedText: Array.from({ length: n }, () => "word").join(" ") });

describe("countWords", () => {
  it.each([
    ["", 0],
    ["   \n\t ", 0],
    ["one", 1],
    ["  leading and trailing  ", 3],
    ["tabs\tand\nnew  lines", 4],
  ])("%j has %s words", (text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it("totals the formatted texts only", () => {
    expect(totalWords([record({ rawText: "a b c d", formattedText: "a b" }), withWords(3)])).toBe(5);
  });
});

describe("hoursSaved", () => {
  it.each<[number, number, number]>([
    [0, 40, 0],
    [2400, 40, 1],
    [2500, 40, 1],
    [3000, 40, 1.3],
    [2640, 40, 1.1],
    [600, 10, 1],
    [90, 200, 0],
  ])("%s words at %s wpm save %s hours", (words, wpm, hours) => {
    expect(hoursSaved([withWords(words)], wpm)).toBe(hours);
  });

  it("defaults to 40 words per minute", () => {
    expect(hoursSaved([withWords(4800)])).toBe(2);
  });
});

describe("readTypingSpeed", () => {
  it.each<[string | null, number]>([
    [null, 40],
    ["", 40],
    ["abc", 40],
    ["0", 40],
    ["75", 75],
    ["200", 200],
    // Only what the settings page writes fits: whole numbers from 10 to 200.
    ["120wpm", 40],
    ["-5", 40],
    ["201", 40],
  ])("%j reads as %s", (stored, wpm) => {
    expect(readTypingSpeed(stored)).toBe(wpm);
  });
});
