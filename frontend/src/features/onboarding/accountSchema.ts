import { z } from "zod";

export type AccountMode = "signup" | "signin";

export interface AccountForm {
  firstName: string;
  lastName: string;
  occupation: string;
  email: string;
  password: string;
  confirmPassword: string;
}

const email = z.string().email("Invalid email address");

// Rules in the order their messages should win: each field shows the first one it breaks.
const newPassword = z
  .string()
  .min(8, "Password must be at least 8 characters")
  .regex(/[A-Z]/, "Password must contain an uppercase letter")
  .regex(/[0-9]/, "Password must contain a number");

export const signUpSchema = z
  .object({
    firstName: z.string().min(1, "First name is required"),
    lastName: z.string().min(1, "Last name is required"),
    occupation: z.string().min(1, "Occupation is required"),
    email,
    password: newPassword,
    confirmPassword: z.string(),
  })
  .refine((form) => form.password === form.confirmPassword, {
    message: "Passwords don't match",
    path: ["confirmPassword"],
    // Report a mismatch together with the other fields' errors, not only once they are fixed.
    when: () => true,
  });

export const signInSchema = z.object({
  firstName: z.string(),
  lastName: z.string(),
  occupation: z.string(),
  email,
  password: z.string().min(1, "Password is required"),
  confirmPassword: z.string(),
});

export function accountSchema(mode: AccountMode) {
  return mode === "signup" ? signUpSchema : signInSchema;
}

/** The text shown for a failed sign-up or sign-in. */
export function accountErrorMessage(error: unknown, mode: AccountMode): string {
  const raw = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const message = raw || `Failed to ${mode === "signup" ? "create account" : "sign in"}`;
  return message.includes("fetch") || message.includes("load") ? "Cannot connect to authentication service." : message;
}
