import type { CSSProperties } from "react";

export interface SpinnerProps {
  boxSize?: number;
  ringSize?: number;
}

/** A ring that turns once a second for as long as the dictation is being processed. */
export default function Spinner({ boxSize, ringSize }: SpinnerProps) {
  const box: CSSProperties | undefined = boxSize ? { width: boxSize, height: boxSize } : undefined;
  const ring: CSSProperties = { animation: "spin 1s linear infinite" };
  if (ringSize) Object.assign(ring, { width: ringSize, height: ringSize, boxSizing: "border-box" });
  return (
    <div className="processing-spinner" style={box} data-testid="spinner">
      <div className="spinner-ring" style={ring} />
    </div>
  );
}
