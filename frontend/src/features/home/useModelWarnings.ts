import { useCallback, useEffect, useRef, useState } from "react";
import { useBackendEvent } from "../../api/events";
import { checkLlmBackendHealth } from "../../api/llm";
import { checkModelsDownloaded } from "../../api/models";

const RECHECK_AFTER_DOWNLOAD_MS = 500;

/**
 * Which models are missing (and which of them are there but refused as damaged, with why), and whether the language-model backend works: checked when the page
 * is created, again 500 ms after a download reports 100 %, and (the backend) on every style
 * change unless the style is "raw".
 */
export function useModelWarnings(selectedFlavor: string) {
  const [speechModelMissing, setSpeechModelMissing] = useState(false);
  const [languageModelMissing, setLanguageModelMissing] = useState(false);
  // Why a model file found is refused by its check (it then counts as missing), or null.
  const [speechModelDamaged, setSpeechModelDamaged] = useState<string | null>(null);
  const [languageModelDamaged, setLanguageModelDamaged] = useState<string | null>(null);
  const [backendError, setBackendError] = useState<string | null>(null);

  const alive = useRef(true);
  const timers = useRef<number[]>([]);

  const check = useCallback(async () => {
    try {
      const status = await checkModelsDownloaded();
      console.log("=== Model Status Check ===");
      console.log("Whisper model detected:", status.whisperDownloaded);
      console.log("LLM model detected:", status.llmDownloaded);
      if (!alive.current) return;
      setSpeechModelMissing(!status.whisperDownloaded);
      setLanguageModelMissing(!status.llmDownloaded);
      setSpeechModelDamaged(status.whisperDamaged ?? null);
      setLanguageModelDamaged(status.llmDamaged ?? null);
    } catch (error) {
      console.error("Failed to check models status:", error);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    // The warnings follow the back end's answer, which arrives after the first render.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void check();
    const pending = timers.current;
    return () => {
      alive.current = false;
      pending.forEach((timer) => window.clearTimeout(timer));
    };
  }, [check]);

  useBackendEvent("model:download-progress", (progress) => {
    if (progress.percent >= 100) {
      console.log("Model download complete, refreshing status...");
      timers.current.push(window.setTimeout(() => void check(), RECHECK_AFTER_DOWNLOAD_MS));
    }
  });

  useEffect(() => {
    if (selectedFlavor === "raw") return undefined;
    let alive = true;
    checkLlmBackendHealth()
      .then(() => {
        if (alive) setBackendError(null);
      })
      .catch((error) => {
        console.error("LLM backend health check failed:", error);
        if (alive) setBackendError(String(error));
      });
    return () => {
      alive = false;
    };
  }, [selectedFlavor]);

  return { speechModelMissing, languageModelMissing, speechModelDamaged, languageModelDamaged, backendError };
}
