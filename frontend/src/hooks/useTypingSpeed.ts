import { useEffect, useState } from "react";
import { getStorageItem, TYPING_SPEED_KEY } from "../api/storage";
import { DEFAULT_WPM, readTypingSpeed } from "../transcription/wordCounts";

/** The stored typing speed for the time-saved figures, read once when the page is created. */
export function useTypingSpeed(): number {
  const [wordsPerMinute, setWordsPerMinute] = useState(DEFAULT_WPM);
  useEffect(() => {
    let alive = true;
    getStorageItem(TYPING_SPEED_KEY)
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
