import type { HotkeyCompletePayload, StoredTranscription, Transcription } from "./types";

// The history's three forms of one dictation: the event's payload, the stored record and the page's entry.

export function fromStored(record: StoredTranscription): Transcription {
  return { ...record, timestamp: new Date(record.timestamp) };
}

/** The stored form: the time as ISO 8601 text in UTC with milliseconds ("...Z"). */
export function toStored(entry: Transcription): StoredTranscription {
  return { ...entry, timestamp: entry.timestamp.toISOString() };
}

export function entryFromPayload(p: HotkeyCompletePayload): Transcription {
  return {
    id: p.id,
    timestamp: new Date(p.timestamp),
    rawText: p.rawText,
    formattedText: p.formattedText,
    flavor: p.flavor,
    language: p.language,
    modelId: p.modelId,
    ...(p.formatWarning ? { formatWarning: p.formatWarning } : {}),
  };
}

/**
 * The history (newest first) with the entry in its place by the time the dictation was made, so
 * that one saved late (a retried save, one whose event the page missed) goes below newer ones.
 * Among equal times the new entry goes first, as an insertion at the front always did.
 */
export function insertByTime(list: Transcription[], entry: Transcription): Transcription[] {
  const time = entry.timestamp.getTime();
  const at = list.findIndex((other) => other.timestamp.getTime() <= time);
  return at === -1 ? [...list, entry] : [...list.slice(0, at), entry, ...list.slice(at)];
}
