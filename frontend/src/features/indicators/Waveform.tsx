import { motion } from "framer-motion";
import { waveformDots } from "./waveformDots";
import "./indicators.css";

export interface WaveformProps {
  audioLevel: number;
  barCount?: number;
}

/** A row of dots that light up from the left as the input level rises. */
export default function Waveform({ audioLevel, barCount = 7 }: WaveformProps) {
  const dots = waveformDots(audioLevel, barCount);
  return (
    <div className="waveform-bars" data-testid="waveform">
      {dots.map((dot, index) => (
        <motion.div
          key={index}
          className="waveform-dot"
          data-active={dot.active}
          animate={{ opacity: dot.active ? 1 : 0.3 }}
          transition={{ duration: 0.1, ease: "easeOut" }}
          style={{ position: "relative" }}
        >
          <div className="dot-background" />
          <motion.div
            className="dot-fill"
            data-fill={dot.fillPercent}
            initial={false}
            animate={{ width: `${dot.fillPercent}%` }}
            transition={{ type: "spring", stiffness: 400, damping: 20, mass: 0.2 }}
          />
        </motion.div>
      ))}
    </div>
  );
}
