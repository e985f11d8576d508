import { writeClipboardText } from "../../api/shell";

/** The web view's clipboard first; the shell's clipboard where the page may not use it. */
export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard interface");
    await navigator.clipboard.writeText(text);
  } catch {
    await writeClipboardText(text);
  }
}
