import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import { TYPING_SPEED_KEY } from "../lib/storedValues";
import { DEFAULT_WPM, readTypingSpeed } from "../transcription/wordCounts";

/** The stored typing speed for the time-saved figures, read once when the page is created. */
export function useTypingSpeed(): number {
  const [wordsPerMinute, setWordsPerMinute] = useState(DEFAULT_WPM);
  useEffect(() => {
    let alive = true;
    invoke<string | null>("get_storage_item", { key: TYPING_SPEED_KEY })
      .then((stored) => {
        if (alive) setWordsPerMinute(readTypingSpeed(stored));
      })
      .catch((error) => console.error("Failed to load typing speed:", error));
    return () => {
      alive = false;
    };
  }, []);
  return wordsPerMinute;
}
