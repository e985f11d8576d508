import { createClient } from "@supabase/supabase-js";
import { createAccountServer } from "../src/server.js";

export const SECRET = "test-secret-that-is-long-enough-0123456789";

/**
 * Starts a server on a free loopback port; `links` collects printed confirmation links. Passwords
 * are hashed at a low cost here so the many sign-ups stay quick; the default cost has its own test.
 */
export async function startServer(options = {}) {
  const links = [];
  const lines = [];
  const instance = createAccountServer({
    dbPath: ":memory:",
    jwtSecret: SECRET,
    port: 0,
    scryptCost: 2 ** 12,
    log: (line) => lines.push(line),
    confirmationLink: (link, email) => links.push({ link, email }),
    ...options,
  });
  const url = await instance.listen();
  return { url, links, lines, instance, close: () => instance.close() };
}

// Node 20 has no WebSocket; nothing here uses the live-update channel.
class NoSocket {}

export function client(url, key = "test-anon-key") {
  return createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: NoSocket },
  });
}

export async function rawRequest(url, path, { method = "GET", headers = {}, body } = {}) {
  const res = await fetch(url + path, {
    method,
    headers: { apikey: "test-anon-key", "content-type": "application/json", ...headers },
    body: typeof body === "string" ? body : body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, headers: res.headers, body: text ? JSON.parse(text) : null };
}

export async function signedUpClient(url, email, password = "secret-pass", data = {}) {
  const c = client(url);
  const { data: result, error } = await c.auth.signUp({ email, password, options: { data } });
  if (error) throw error;
  return { c, user: result.user, session: result.session };
}

/** A clock the tests move on by hand: `now()` for the server, `advance(ms)` to let time pass. */
export function manualClock(start = Date.now()) {
  let time = start;
  return { now: () => time, advance: (ms) => (time += ms) };
}
