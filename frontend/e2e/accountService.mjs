// The local account stand-in (tools/account-server) for driving the pages signed in.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const SERVER_MAIN = join(import.meta.dirname, "..", "..", "tools", "account-server", "src", "main.js");
// The service requires the public key the pages are built with, as scripts/account-service.sh sets it up.
export const ANON_KEY =
  process.env.VITE_SUPABASE_ANON_KEY ||
  /^VITE_SUPABASE_ANON_KEY=(.*)$/m.exec(readFileSync(join(import.meta.dirname, "..", ".env"), "utf8"))[1];

/** Starts the stand-in on 127.0.0.1:`port` with an in-memory database; resolves once it listens. */
export function startAccountServer(port, jwtSecret) {
  const child = spawn(process.execPath, [SERVER_MAIN], {
    env: {
      ...process.env,
      TALVO_ACCOUNT_PORT: String(port),
      TALVO_ACCOUNT_DB: ":memory:",
      TALVO_ACCOUNT_JWT_SECRET: jwtSecret,
      TALVO_ACCOUNT_ANON_KEY: ANON_KEY,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  return new Promise((resolve, reject) => {
    const onData = (d) => {
      output += d;
      if (output.includes("listening on")) resolve(child);
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => reject(new Error(`account server exited (${code}): ${output}`)));
  });
}

/** Stops a started stand-in and resolves once it has exited, so that its port is free again. */
export async function stopAccountServer(child) {
  if (!child || child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill();
  await exited;
}

/** One request to the service at `baseUrl`: { status, body } with the body parsed. */
export async function accountRequest(baseUrl, path, { method = "GET", token, body } = {}) {
  const res = await fetch(baseUrl + path, {
    method,
    headers: { apikey: ANON_KEY, "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}
