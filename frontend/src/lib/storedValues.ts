import { z } from "zod";
import { CUSTOM_STYLES_KEY } from "../api/storage";

/**
 * Schemas of the values the pages keep in the back end's storage. The files can be edited or
 * damaged outside the pages, so every value read back is checked against the form the pages
 * write, and one that does not fit is dropped with a console warning.
 */

export const customStyleSchema = z.object({ id: z.string(), name: z.string(), description: z.string() });

export const languageSchema = z.enum(["en", "es", "es-ES"]);

/** Whole words per minute as the settings page writes them: decimal digits, 10 to 200. */
export const typingSpeedSchema = z
  .string()
  .regex(/^\d+$/)
  .transform(Number)
  .pipe(z.number().int().min(10).max(200));

/** The account client's session as far as the pages and the client rely on it. */
export const sessionSchema = z.looseObject({
  access_token: z.string().min(1),
  refresh_token: z.string().min(1),
  expires_at: z.number(),
  user: z.looseObject({ id: z.string().min(1) }),
});

/** The value when it fits the schema, else null with a warning (which names no value, so never a token). */
function fitting<T>(what: string, value: unknown, schema: z.ZodType<T>): T | null {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  console.warn(`[Storage] Dropping ${what} that does not fit:`, z.prettifyError(result.error));
  return null;
}

/** The stored value when it fits the schema; null when nothing is stored or (with a warning) when it does not fit. */
export function readStored<T>(key: string, stored: unknown, schema: z.ZodType<T>): T | null {
  if (stored === null || stored === undefined) return null;
  return fitting(`the stored "${key}"`, stored, schema);
}

/** The parsed custom-style list: a value that is not a list is dropped, and so is every entry that is not a style. */
export function readCustomStyles(parsed: unknown): z.infer<typeof customStyleSchema>[] {
  const list = fitting(`the stored "${CUSTOM_STYLES_KEY}"`, parsed, z.array(z.unknown())) ?? [];
  return list.flatMap((entry, index) => {
    const style = fitting(`entry ${index} of the stored "${CUSTOM_STYLES_KEY}"`, entry, customStyleSchema);
    return style ? [style] : [];
  });
}

/** The stored session's JSON text when it fits; a text that does not is dropped, so the client starts signed out. */
export function readStoredSession(key: string, text: string | null): string | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    console.warn(`[Storage] Dropping the stored "${key}" that is not JSON`);
    return null;
  }
  return fitting(`the stored "${key}"`, parsed, sessionSchema) ? text : null;
}
