export interface WaveformDot {
  active: boolean;
  /** Width of the dot's fill bar, 0 to 100. */
  fillPercent: number;
}

/**
 * Splits a level of 0..1 over `count` dots: every dot up to ceil(level × count) is lit, and the
 * last lit one is filled by the fractional part of level × count (fully when that is whole).
 */
export function waveformDots(level: number, count: number): WaveformDot[] {
  const clamped = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  // Rounding away binary noise keeps 0.6 × 5 at exactly 3 dots instead of 4 with an empty one.
  const scaled = Math.round(clamped * count * 1e9) / 1e9;
  const lit = Math.ceil(scaled);
  const fraction = scaled - Math.floor(scaled);
  const dots: WaveformDot[] = [];
  for (let c = 0; c < count; c += 1) {
    const active = c < lit;
    let fillPercent = 0;
    if (active) {
      fillPercent = c === lit - 1 && fraction > 0 ? fraction * 100 : 100;
    }
    dots.push({ active, fillPercent });
  }
  return dots;
}
