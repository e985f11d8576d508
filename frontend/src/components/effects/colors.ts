/** "#RRGGBB" or "#RGB" as red, green and blue components of 0 to 1; black for anything else. */
export function hexToRgb(hex: string): [number, number, number] {
  let digits = hex.trim().replace(/^#/, "");
  if (/^[0-9a-fA-F]{3}$/.test(digits)) digits = [...digits].map((d) => d + d).join("");
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return [0, 0, 0];
  return [0, 2, 4].map((start) => Number.parseInt(digits.slice(start, start + 2), 16) / 255) as [
    number,
    number,
    number,
  ];
}
