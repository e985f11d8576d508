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
  };
}
