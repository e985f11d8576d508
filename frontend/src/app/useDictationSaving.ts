import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { HotkeyCompletePayload } from "../api/contract";
import { addTranscription, listUnsavedDictations } from "../api/history";
import { entryFromPayload, toStored } from "../transcription/records";
import type { Transcription } from "../transcription/types";
import { errorText } from "../utils/errorText";

/**
 * Puts each finished dictation into the history once: on its "hotkey-complete" and, once the
 * history has loaded, those that the back end still holds unsaved, whose event a page that was gone
 * (its process died, or it was loading) missed. A save that fails takes the entry off the list
 * again and is kept for the home page's notice; the back end keeps the dictation for the next page.
 */
export function useDictationSaving(setTranscriptions: Dispatch<SetStateAction<Transcription[]>>, historyLoaded: boolean) {
  const taken = useRef(new Set<string>());
  const askedBackEnd = useRef(false);
  const [saveFailure, setSaveFailure] = useState<string | null>(null);

  const saveDictation = useCallback(
    (payload: HotkeyCompletePayload) => {
      if (taken.current.has(payload.id)) return;
      taken.current.add(payload.id);
      const entry = entryFromPayload(payload);
      setTranscriptions((list) => (list.some((e) => e.id === entry.id) ? list : [entry, ...list]));
      addTranscription(toStored(entry)).then(
        () => console.log("Transcription saved to file"),
        (error) => {
          console.error("Failed to save transcription:", error);
          setTranscriptions((list) => list.filter((e) => e !== entry));
          setSaveFailure(errorText(error));
        },
      );
    },
    [setTranscriptions],
  );

  useEffect(() => {
    if (!historyLoaded || askedBackEnd.current) return;
    askedBackEnd.current = true;
    listUnsavedDictations().then(
      (unsaved) => unsaved.forEach(saveDictation),
      (error) => console.error("Failed to read the unsaved dictations:", error),
    );
  }, [historyLoaded, saveDictation]);

  const dismissSaveFailure = useCallback(() => setSaveFailure(null), []);
  return { saveDictation, saveFailure, dismissSaveFailure };
}
