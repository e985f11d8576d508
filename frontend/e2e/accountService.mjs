// The local account stand-in (tools/account-server) for driving the pages signed in.
import { spawn } from "node:child_process";
import { join } from "node:path";

const SERVER_MAIN = join(import.meta.dirname, "..", "..", "tools", "account-server", "src", "main.js");

/** Starts the stand-in on 127.0.0.1:`port` with an in-memory database; resolves once it listens. */
export function startAccountServer(port, jwtSecret) {
  const child = spawn(process.execPath, [SERVER_MAIN], {
    env: {
      ...process.env,
      TALVO_ACCOUNT_PORT: String(port),
      TALVO_ACCOUNT_DB: ":memory:",
      TALVO_ACCOUNT_JWT_SECRET: jwtSecret,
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

/** One request to the service at `baseUrl`: { status, body } with the body parsed. */
export async function accountRequest(baseUrl, path, { method = "GET", token, body } = {}) {
  const res = await fetch(baseUrl + path, {
    method,
    headers: { apikey: "e2e", "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}
