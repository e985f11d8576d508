import { z } from "zod";
import type { CustomStyle } from "../../transcription/types";

export const NO_DESCRIPTION = "No description provided.";

/** A new style needs a name with something other than blanks; the name is kept as typed. */
export const newStyleSchema = z.object({
  name: z.string().refine((name) => name.trim().length > 0, "Style name is required"),
  description: z.string(),
});

/** The record a filled-in form becomes, or null when the form may not be saved yet. */
export function buildCustomStyle(name: string, description: string, now: number = Date.now()): CustomStyle | null {
  const parsed = newStyleSchema.safeParse({ name, description });
  if (!parsed.success) return null;
  return {
    id: String(now),
    name: parsed.data.name,
    description: parsed.data.description === "" ? NO_DESCRIPTION : parsed.data.description,
  };
}
