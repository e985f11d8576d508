export type RevealDirection = "start" | "end" | "center";

export const DEFAULT_SCRAMBLE_CHARACTERS =
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!@#$%^&*()_+";

/** The position a sequential reveal fixes next, given how many of `length` are revealed. */
export function nextRevealIndex(length: number, revealed: ReadonlySet<number>, direction: RevealDirection): number {
  const count = revealed.size;
  if (direction === "start") return count;
  if (direction === "end") return length - 1 - count;
  const middle = Math.floor(length / 2);
  const offset = Math.floor(count / 2);
  const candidate = count % 2 === 0 ? middle + offset : middle - offset - 1;
  if (candidate >= 0 && candidate < length && !revealed.has(candidate)) return candidate;
  for (let index = 0; index < length; index += 1) {
    if (!revealed.has(index)) return index;
  }
  return 0;
}

export interface ScrambleOptions {
  useOriginalCharsOnly: boolean;
  characters: string;
  random?: () => number;
}

/**
 * The text with every unrevealed, non-space position scrambled: either drawn from the
 * character set anew, or (with useOriginalCharsOnly) the text's own other characters shuffled.
 */
export function scrambleText(text: string, revealed: ReadonlySet<number>, options: ScrambleOptions): string {
  const random = options.random ?? Math.random;
  const chars = [...text];
  const isHidden = (char: string, index: number) => char !== " " && !revealed.has(index);
  if (options.useOriginalCharsOnly) {
    const pool = chars.filter(isHidden);
    for (let i = pool.length - 1; i > 0; i -= 1) {
      const j = Math.floor(random() * (i + 1));
      [pool[i], pool[j]] = [pool[j], pool[i]];
    }
    let next = 0;
    return chars.map((char, index) => (isHidden(char, index) ? pool[next++] : char)).join("");
  }
  const set = [...options.characters];
  return chars
    .map((char, index) => (isHidden(char, index) ? set[Math.floor(random() * set.length)] : char))
    .join("");
}
