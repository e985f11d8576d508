// What the main window tells the user about a dictation that failed or was not pasted.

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
    "Run Talvo in an X11 session whose display accepts simulated keystrokes (the XTest extension), so that it can send the paste keystroke (Ctrl+V). Until then the text stays on the clipboard.",
  ];
  if (executablePath) lines.push("", "Executable:", executablePath);
  return lines.join("\n");
}
