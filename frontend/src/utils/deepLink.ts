/** The two session tokens of an e-mail confirmation link, read from its fragment. */
export type DeepLinkTokens = { accessToken: string; refreshToken: string };

export type DeepLinkParse = { ok: true; tokens: DeepLinkTokens } | { ok: false; error: "No hash fragment in deep link URL" | "Missing auth tokens in deep link" };

export function linkWithoutFragment(link: string): string {
  const hash = link.indexOf("#");
  return hash < 0 ? link : link.slice(0, hash);
}

export function parseConfirmationLink(link: string): DeepLinkParse {
  const parts = link.split("#");
  const fragment = parts[1];
  if (!fragment) return { ok: false, error: "No hash fragment in deep link URL" };
  const params = new URLSearchParams(fragment);
  const accessToken = params.get("access_token");
  const refreshToken = params.get("refresh_token");
  if (!accessToken || !refreshToken) return { ok: false, error: "Missing auth tokens in deep link" };
  return { ok: true, tokens: { accessToken, refreshToken } };
}
