import { describe, expect, it } from "vitest";
import { nextRevealIndex, scrambleText } from "../scramble";
import { hexToRgb } from "../colors";
import type { RevealDirection } from "../scramble";

function revealOrder(length: number, direction: RevealDirection): number[] {
  const revealed = new Set<number>();
  while (revealed.size < length) revealed.add(nextRevealIndex(length, revealed, direction));
  return [...revealed];
}

describe("nextRevealIndex", () => {
  it.each<[RevealDirection, number, number[]]>([
    ["start", 5, [0, 1, 2, 3, 4]],
    ["end", 5, [4, 3, 2, 1, 0]],
    ["center", 5, [2, 1, 3, 0, 4]],
    ["center", 4, [2, 1, 3, 0]],
    ["center", 1, [0]],
  ])("%s over %s characters", (direction, length, order) => {
    expect(revealOrder(length, direction)).toEqual(order);
  });
});

describe("scrambleText", () => {
  it("never scrambles spaces or revealed positions", () => {
    const shown = scrambleText("ab cd", new Set([0]), { useOriginalCharsOnly: false, characters: "#" });
    expect(shown).toBe("a# ##");
  });

  it("draws from the character set anew", () => {
    const values = [0, 0.99];
    let call = 0;
    const random = () => values[call++ % values.length];
    expect(scrambleText("xxxx", new Set(), { useOriginalCharsOnly: false, characters: "AB", random })).toBe("ABAB");
  });

  it("shuffles only the text's own hidden characters", () => {
    const shown = scrambleText("abc d", new Set([3]), { useOriginalCharsOnly: true, characters: "", random: () => 0 });
    expect(shown[3]).toBe(" ");
    expect([...shown.replace(" ", "")].sort().join("")).toBe("abcd");
    expect(shown.slice(0, 3)).not.toBe("abc");
  });
});

describe("hexToRgb", () => {
  it.each<[string, [number, number, number]]>([
    ["#FFFFFF", [1, 1, 1]],
    ["#000", [0, 0, 0]],
    ["#FF0000", [1, 0, 0]],
    ["not a colour", [0, 0, 0]],
  ])("%s", (hex, rgb) => {
    expect(hexToRgb(hex)).toEqual(rgb);
  });

  it("parses the aurora's amber", () => {
    const [r, g, b] = hexToRgb("#EA580C");
    expect([r * 255, g * 255, b * 255].map(Math.round)).toEqual([234, 88, 12]);
  });
});
