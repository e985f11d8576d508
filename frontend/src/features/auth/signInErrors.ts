function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : "Failed to sign in";
}

/** The text `AuthPage` shows for a failed sign-in. */
export function signInErrorText(error: unknown): string {
  const message = messageOf(error);
  if (message.includes("fetch") || message.includes("network")) {
    return "Network connection issue. Please check your internet connection and try again.";
  }
  if (message.includes("Invalid login credentials")) return "Invalid email or password. Please try again.";
  return message;
}
