import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";

const MAIN = join(import.meta.dirname, "..", "..", "..", "tools", "account-server", "src", "main.js");

export interface RunningAccountServer {
  url: string;
  /** Lines the server printed (confirmation links among them). */
  output: string[];
  stop(): void;
}

/** Runs the local account stand-in on a free loopback port with an in-memory store. */
export function startAccountServer(extraArgs: string[] = []): Promise<RunningAccountServer> {
  const child: ChildProcess = spawn(process.execPath, [MAIN, ...extraArgs], {
    env: {
      ...process.env,
      TALVO_ACCOUNT_PORT: "0",
      TALVO_ACCOUNT_DB: ":memory:",
      TALVO_ACCOUNT_JWT_SECRET: "frontend-tests-secret-0123456789-abcdefghij",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output: string[] = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`account server did not start:\n${output.join("\n")}`)), 15000);
    const onLine = (chunk: Buffer) => {
      for (const line of String(chunk).split("\n")) {
        if (!line) continue;
        output.push(line);
        const m = /listening on (http:\/\/\S+)/.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve({ url: m[1], output, stop: () => child.kill() });
        }
      }
    };
    child.stdout!.on("data", onLine);
    child.stderr!.on("data", onLine);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`account server exited with ${code}:\n${output.join("\n")}`));
    });
  });
}
