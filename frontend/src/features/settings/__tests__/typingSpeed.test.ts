import { describe, expect, it } from "vitest";
import { normaliseTypingSpeed } from "../typingSpeed";

describe("normaliseTypingSpeed", () => {
  it.each([
    ["0", 40],
    ["abc", 40],
    ["", 40],
    ["5", 10],
    ["-5", 10],
    ["250", 200],
    ["12.7", 12],
    ["  +75", 75],
    ["10", 10],
    ["200", 200],
  ])("%j becomes %s", (text, wpm) => {
    expect(normaliseTypingSpeed(text)).toBe(wpm);
  });
});
