import type { HotkeyCompletePayload, StoredTranscription, Transcription } from "./types";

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

const PERMISSION_HINTS = ["permission", "microphone", "audio", "no input device", "access denied"];

/** Whether a dictation error points at missing device access, so the permission dialog should open. */
export function isPermissionError(message: string): boolean {
  const lower = message.toLowerCase();
  return PERMISSION_HINTS.some((hint) => lower.includes(hint));
}

export function autoPasteBlockedText(reason: string, executablePath: string | null): string {
  const lines = [
    "Auto-paste was blocked to prevent a crash.",
    "",
    reason,
    "",
    "To enable auto-paste:",
    "System Settings → Privacy & Security → Accessibility → enable Talvo (the running binary).",
  ];
  if (executablePath) lines.push("", "Executable:", executablePath);
  return lines.join("\n");
}
