import { useEffect, useState } from "react";
import { invoke, listen } from "../../lib/bridge";
import type { UnlistenFn } from "../../lib/bridge";

interface ModelsDownloaded {
  whisperDownloaded: boolean;
  llmDownloaded: boolean;
}

const RECHECK_AFTER_DOWNLOAD_MS = 500;

/**
 * Which models are missing, and whether the language-model backend works: checked when the page
 * is created, again 500 ms after a download reports 100 %, and (the backend) on every style
 * change unless the style is "raw".
 */
export function useModelWarnings(selectedFlavor: string) {
  const [speechModelMissing, setSpeechModelMissing] = useState(false);
  const [languageModelMissing, setLanguageModelMissing] = useState(false);
  const [backendError, setBackendError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    const timers: number[] = [];
    const check = async () => {
      try {
        const status = await invoke<ModelsDownloaded>("check_models_downloaded");
        console.log("=== Model Status Check ===");
        console.log("Whisper model detected:", status.whisperDownloaded);
        console.log("LLM model detected:", status.llmDownloaded);
        if (!alive) return;
        setSpeechModelMissing(!status.whisperDownloaded);
        setLanguageModelMissing(!status.llmDownloaded);
      } catch (error) {
        console.error("Failed to check models status:", error);
      }
    };
    void check();
    let unlisten: UnlistenFn | undefined;
    listen<{ percent: number }>("model:download-progress", (event) => {
      if (event.payload.percent >= 100) {
        console.log("Model download complete, refreshing status...");
        timers.push(window.setTimeout(() => void check(), RECHECK_AFTER_DOWNLOAD_MS));
      }
    })
      .then((stop) => {
        if (alive) unlisten = stop;
        else stop();
      })
      .catch((error) => console.error("Failed to listen to download progress:", error));
    return () => {
      alive = false;
      unlisten?.();
      timers.forEach((timer) => window.clearTimeout(timer));
    };
  }, []);

  useEffect(() => {
    if (selectedFlavor === "raw") return undefined;
    let alive = true;
    invoke<null>("check_llm_backend_health")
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

  return { speechModelMissing, languageModelMissing, backendError };
}
