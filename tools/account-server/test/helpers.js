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

/**
 * Clocks the tests move on by hand: `now()` (the wall clock) and `monotonicNow()` for the server,
 * `advance(ms)` to let time pass, `setBack(ms)` to set the wall clock back as a user may.
 */
export function manualClock(start = Date.now()) {
  let wall = start;
  let elapsed = 0;
  return {
    now: () => wall,
    monotonicNow: () => elapsed,
    advance: (ms) => {
      wall += ms;
      elapsed += ms;
    },
    setBack: (ms) => (wall -= ms),
  };
}
