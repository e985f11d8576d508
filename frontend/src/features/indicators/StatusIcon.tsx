import { motion } from "framer-motion";

const PATHS = {
  success: "M5 13l4 4L19 7",
  warning:
    "M12 9v4M12 17h.01M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z",
  error: "M6 18L18 6M6 6l12 12",
} as const;

export type ResultStatus = keyof typeof PATHS;

export interface StatusIconProps {
  status: ResultStatus;
  /** Outer circle and drawing sizes in pixels; the style sheet's sizes apply when left out. */
  size?: number;
  drawingSize?: number;
}

/** Round icon for the end of a dictation: check mark, triangle or cross. */
export default function StatusIcon({ status, size, drawingSize }: StatusIconProps) {
  return (
    <motion.div
      className={`status-icon ${status}`}
      data-testid="status-icon"
      initial={{ scale: 0 }}
      animate={{ scale: 1 }}
      transition={{ type: "spring", stiffness: 300, damping: 20 }}
      style={size ? { width: size, height: size } : undefined}
    >
      <svg
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={3}
        strokeLinecap="round"
        strokeLinejoin="round"
        width={drawingSize}
        height={drawingSize}
        aria-hidden="true"
      >
        <path d={PATHS[status]} />
      </svg>
    </motion.div>
  );
}
