import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { HotkeyCompletePayload, UnsavedDictationsFileState } from "../api/contract";
import { addTranscription, getUnsavedDictationsFileState, listUnsavedDictations } from "../api/history";
import { entryFromPayload, insertByTime, toStored } from "../transcription/records";
import type { SaveFailure, Transcription } from "../transcription/types";
import { errorText } from "../utils/errorText";

const adding = (ids: string[]) => (current: ReadonlySet<string>) => (ids.length ? new Set([...current, ...ids]) : current);
const removing = (id: string) => (current: ReadonlySet<string>) =>
  current.has(id) ? new Set([...current].filter((other) => other !== id)) : current;

const oldestFirst = (payloads: HotkeyCompletePayload[]) =>
  [...payloads].sort((a, b) => Date.parse(a.timestamp) - Date.parse(b.timestamp));

/**
 * Puts each finished dictation into the history: on its "hotkey-complete", and from the back end's
 * list of dictations that no save has reached yet, which the page works through oldest first once
 * the history has loaded and again after every save that succeeds. So a save that failed is tried
 * again, and a dictation whose event the page missed (it was gone, or loading) is added. A
 * dictation counts as taken only once its save succeeded, and no id is saved twice at once.
 * Each failed save also asks the back end which dictations it could not keep on disk either, so
 * that the notice can say which ones a quit would lose.
 */
export function useDictationSaving(setTranscriptions: Dispatch<SetStateAction<Transcription[]>>, historyLoaded: boolean) {
  const saved = useRef(new Set<string>());
  const inFlight = useRef(new Set<string>());
  const listing = useRef(false);
  const listAgain = useRef(false);
  const [waiting, setWaiting] = useState<ReadonlySet<string>>(new Set());
  const [lastError, setLastError] = useState<{ text: string; dismissed: boolean } | null>(null);
  const [fileState, setFileState] = useState<UnsavedDictationsFileState>({ memoryOnly: [], error: null });
  const fileStateAsked = useRef(0);

  /** Asks for the file state; of answers that cross, only the last question's counts. */
  const readFileState = useCallback(async () => {
    const asked = ++fileStateAsked.current;
    try {
      const state = await getUnsavedDictationsFileState();
      if (asked === fileStateAsked.current) setFileState(state);
    } catch (error) {
      console.error("Failed to read which unsaved dictations are kept on disk:", error);
    }
  }, []);

  const isTaken = useCallback((id: string) => saved.current.has(id) || inFlight.current.has(id), []);

  /** Shows the entry at once and saves it; false when the save failed, which takes it off again. */
  const save = useCallback(
    async (payload: HotkeyCompletePayload): Promise<boolean> => {
      const { id } = payload;
      inFlight.current.add(id);
      const entry = entryFromPayload(payload);
      setTranscriptions((list) => (list.some((e) => e.id === id) ? list : insertByTime(list, entry)));
      try {
        await addTranscription(toStored(entry));
        console.log("Transcription saved to file");
        saved.current.add(id);
        setWaiting(removing(id));
        return true;
      } catch (error) {
        console.error("Failed to save transcription:", error);
        setTranscriptions((list) => list.filter((e) => e !== entry));
        setWaiting(adding([id]));
        setLastError({ text: errorText(error), dismissed: false });
        void readFileState();
        return false;
      } finally {
        inFlight.current.delete(id);
      }
    },
    [setTranscriptions, readFileState],
  );

  /** Saves what the back end still holds unsaved; a call while that runs makes it ask once more. */
  const saveUnsaved = useCallback(async () => {
    if (listing.current) {
      listAgain.current = true;
      return;
    }
    listing.current = true;
    do {
      listAgain.current = false;
      let unsaved: HotkeyCompletePayload[];
      try {
        unsaved = await listUnsavedDictations();
      } catch (error) {
        console.error("Failed to read the unsaved dictations:", error);
        break;
      }
      const pending = oldestFirst(unsaved);
      for (const [index, payload] of pending.entries()) {
        if (isTaken(payload.id)) continue;
        if (await save(payload)) continue;
        // The history cannot be written now; the next save that succeeds tries them all again.
        setWaiting(adding(pending.slice(index + 1).map((later) => later.id).filter((id) => !isTaken(id))));
        break;
      }
    } while (listAgain.current);
    listing.current = false;
  }, [isTaken, save]);

  const saveDictation = useCallback(
    (payload: HotkeyCompletePayload) => {
      if (isTaken(payload.id)) return;
      void save(payload).then((ok) => {
        if (ok) void saveUnsaved();
      });
    },
    [isTaken, save, saveUnsaved],
  );

  useEffect(() => {
    // Every state change waits for the back end's answers.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (historyLoaded) void saveUnsaved();
  }, [historyLoaded, saveUnsaved]);

  const dismissSaveFailure = useCallback(() => setLastError((error) => error && { ...error, dismissed: true }), []);
  // Only the waiting ones: a dictation whose save is under way may still reach the history.
  const memoryOnly = fileState.memoryOnly.filter((id) => waiting.has(id)).length;
  const saveFailure: SaveFailure | null =
    waiting.size > 0 && lastError && !lastError.dismissed
      ? {
          waiting: waiting.size,
          error: lastError.text,
          memoryOnly: memoryOnly > 0 && fileState.error !== null ? { count: memoryOnly, error: fileState.error } : null,
        }
      : null;
  return { saveDictation, saveFailure, dismissSaveFailure };
}
