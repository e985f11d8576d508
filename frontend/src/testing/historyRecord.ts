import type { HistoryRecord } from "../transcription/historyModel";

let next = 0;

/** A history record with a fresh id, dictated on 15 March 2026 at 10:00 local time, in English, style "basic". */
export function historyRecord(overrides: Partial<HistoryRecord>): HistoryRecord {
  next += 1;
  return {
    id: String(next),
    timestamp: new Date(2026, 2, 15, 10),
    rawText: "",
    formattedText: "",
    flavor: "basic",
    language: "en",
    modelId: null,
    ...overrides,
  };
}
