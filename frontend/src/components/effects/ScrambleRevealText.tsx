import { useEffect, useRef, useState } from "react";
import type { HTMLAttributes } from "react";
import { DEFAULT_SCRAMBLE_CHARACTERS, nextRevealIndex, scrambleText } from "./scramble";
import type { RevealDirection } from "./scramble";

export interface ScrambleRevealTextProps extends Omit<HTMLAttributes<HTMLSpanElement>, "className"> {
  text: string;
  speed?: number;
  maxIterations?: number;
  sequential?: boolean;
  revealDirection?: RevealDirection;
  useOriginalCharsOnly?: boolean;
  characters?: string;
  className?: string;
  parentClassName?: string;
  encryptedClassName?: string;
  animateOn?: "hover" | "view" | "both";
}

const VISUALLY_HIDDEN = {
  position: "absolute",
  width: 1,
  height: 1,
  padding: 0,
  margin: -1,
  overflow: "hidden",
  clip: "rect(0,0,0,0)",
  border: 0,
} as const;

// While scrambling, the drawn characters lie over an invisible copy of the final text, which alone
// takes part in the layout: wider random characters would otherwise wrap the text onto another
// line and move everything below it at each step.
const OVER_THE_FINAL_TEXT = { position: "absolute", top: 0, left: 0, width: "100%" } as const;
const FINAL_TEXT_PLACEHOLDER = { visibility: "hidden" } as const;

/** Shows a text as random characters first, then reveals it step by step. */
export default function ScrambleRevealText({
  text,
  speed = 50,
  maxIterations = 10,
  sequential = false,
  revealDirection = "start",
  useOriginalCharsOnly = false,
  characters = DEFAULT_SCRAMBLE_CHARACTERS,
  className = "",
  parentClassName = "",
  encryptedClassName = "",
  animateOn = "hover",
  ...rest
}: ScrambleRevealTextProps) {
  const [displayText, setDisplayText] = useState(text);
  const [active, setActive] = useState(false);
  const [scrambling, setScrambling] = useState(false);
  const [revealed, setRevealed] = useState<Set<number>>(() => new Set());
  const [alreadyRun, setAlreadyRun] = useState(false);
  const outerRef = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!active) {
      // The animation's frames are state; an inactive text shows plainly.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setDisplayText(text);
      setRevealed(new Set());
      setScrambling(false);
      return undefined;
    }
    setScrambling(true);
    const options = { useOriginalCharsOnly, characters };
    let step = 0;
    let current = new Set<number>();
    const timer = window.setInterval(() => {
      if (sequential) {
        if (current.size < text.length) {
          current = new Set(current).add(nextRevealIndex(text.length, current, revealDirection));
          setRevealed(current);
          setDisplayText(scrambleText(text, current, options));
        } else {
          window.clearInterval(timer);
          setScrambling(false);
        }
        return;
      }
      setDisplayText(scrambleText(text, current, options));
      step += 1;
      if (step >= maxIterations) {
        window.clearInterval(timer);
        setScrambling(false);
        setDisplayText(text);
      }
    }, speed);
    return () => window.clearInterval(timer);
  }, [active, text, speed, maxIterations, sequential, revealDirection, useOriginalCharsOnly, characters]);

  useEffect(() => {
    if (animateOn !== "view" && animateOn !== "both") return undefined;
    const element = outerRef.current;
    if (!element || typeof IntersectionObserver === "undefined") return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (entry.isIntersecting && !alreadyRun) {
            setActive(true);
            setAlreadyRun(true);
          }
        }
      },
      { root: null, rootMargin: "0px", threshold: 0.1 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [animateOn, alreadyRun]);

  const hoverProps =
    animateOn === "hover" || animateOn === "both"
      ? { onMouseEnter: () => setActive(true), onMouseLeave: () => setActive(false) }
      : {};

  return (
    <span
      ref={outerRef}
      className={parentClassName}
      style={{ display: "inline-block", whiteSpace: "pre-wrap", position: "relative" }}
      {...hoverProps}
      {...rest}
    >
      <span style={VISUALLY_HIDDEN}>{displayText}</span>
      <span aria-hidden="true" style={scrambling ? OVER_THE_FINAL_TEXT : undefined}>
        {[...displayText].map((char, index) => {
          const plain = revealed.has(index) || !scrambling || !active;
          return (
            <span key={index} className={plain ? className : encryptedClassName}>
              {char}
            </span>
          );
        })}
      </span>
      {scrambling && (
        <span aria-hidden="true" style={FINAL_TEXT_PLACEHOLDER}>
          {text}
        </span>
      )}
    </span>
  );
}
