import { motion } from "framer-motion";
import { waveformDots } from "./waveformDots";
import "./indicators.css";

export interface WaveformProps {
  audioLevel: number;
  barCount?: number;
}

/**
 * A row of dots that light up from the left as the input level rises. A dot's opacity follows its
 * lit state through a style-sheet transition: a level arrives about every 16 ms, and a Web
 * Animation per change (the animation library's way for opacity) costs the web process memory that
 * it does not give back, dictation after dictation.
 */
export default function Waveform({ audioLevel, barCount = 7 }: WaveformProps) {
  const dots = waveformDots(audioLevel, barCount);
  return (
    <div className="waveform-bars" data-testid="waveform">
      {dots.map((dot, index) => (
        <div
          key={index}
          className="waveform-dot"
          data-active={dot.active}
          style={{ position: "relative", opacity: dot.active ? 1 : 0.3 }}
        >
          <div className="dot-background" />
          <motion.div
            className="dot-fill"
            data-fill={dot.fillPercent}
            initial={false}
            animate={{ width: `${dot.fillPercent}%` }}
            transition={{ type: "spring", stiffness: 400, damping: 20, mass: 0.2 }}
          />
        </div>
      ))}
    </div>
  );
}
