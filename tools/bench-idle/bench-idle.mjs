#!/usr/bin/env node
// What an idle Talvo costs: starts the real application signed in on its home page, waits until it
// has settled, and prints the CPU use of its processes (talvo and the web view's helper processes)
// over 10 s each with the main window shown and focused, shown while another window has the focus,
// and hidden (closed to the tray). Figures, not a pass or fail.
//
// Needs a display with a window manager and the account service's address 127.0.0.1:54321, which
// the pages are built for (a service already listening there is used as it is). On a shared machine:
//   unshare -n bash -c 'ip link set lo up && scripts/test-env.sh node tools/bench-idle/bench-idle.mjs'
// Options: --app PATH (default build/talvo/backend/talvo), --settle SECONDS (default 15),
//          --seconds SECONDS per state (default 10), --history N entries in the history list
//          (default 20: the home page of an application in use; its glass panels cost per frame).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const ROOT = resolve(import.meta.dirname, "..", "..");
const ACCOUNT_URL = "http://127.0.0.1:54321";
// Longer than the pages wait after the window loses the focus before they stop animating.
const AFTER_SWITCH_MS = 6000;

const { values: options } = parseArgs({
  options: {
    app: { type: "string", default: join(ROOT, "build", "talvo", "backend", "talvo") },
    settle: { type: "string", default: "15" },
    seconds: { type: "string", default: "10" },
    history: { type: "string", default: "20" },
  },
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
/** The visible windows that match (xdotool's search fails when there is none). */
function visibleWindows(...criteria) {
  try {
    return xdotool("search", "--onlyvisible", ...criteria).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}
/** The first visible window that matches, once there is one (a window that goes away mid-search fails it). */
async function firstWindow(...criteria) {
  for (let i = 0; i < 600; i++) {
    const [found] = visibleWindows(...criteria);
    if (found) return found;
    await sleep(100);
  }
  throw new Error(`no window ${criteria.join(" ")}`);
}

// ---- CPU time of a process tree ----------------------------------------------------------------

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // The fields after the command name, which is in parentheses and may hold anything.
      const command = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      table.set(Number(name), { command, parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** `root` and every process below it, by process id. */
function processTree(root) {
  const table = processTable();
  const tree = new Map();
  const pending = [root];
  while (pending.length) {
    const pid = pending.pop();
    if (!table.has(pid)) continue;
    tree.set(pid, table.get(pid));
    for (const [child, entry] of table) if (entry.parent === pid) pending.push(child);
  }
  return tree;
}

/**
 * Average cores used by the tree over `seconds`, in all and by command name (processes that
 * started meanwhile count from zero).
 */
async function coresOver(root, seconds) {
  const before = processTree(root);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = processTree(root);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const cores = (ticks) => ticks / TICKS_PER_SECOND / elapsed;
  const byCommand = new Map();
  let total = 0;
  for (const [pid, { command, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    byCommand.set(command, (byCommand.get(command) ?? 0) + used);
  }
  const parts = [...byCommand].sort((a, b) => b[1] - a[1]).map(([command, used]) => `${command} ${cores(used).toFixed(3)}`);
  return { cores: cores(total), parts };
}

// ---- a signed-in user whose onboarding is done ------------------------------------------------

function portAnswers(port) {
  return new Promise((done) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), done(true)));
    socket.once("error", () => done(false));
  });
}

async function startAccountService(home) {
  if (await portAnswers(54321)) return null;
  const folder = join(ROOT, "tools", "account-server");
  if (!existsSync(join(folder, "node_modules", "node-sqlite3-wasm")))
    execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--loglevel=error"], { cwd: folder, stdio: "inherit" });
  const child = spawn(process.execPath, [join(folder, "src", "main.js")], {
    env: {
      ...process.env,
      TALVO_ACCOUNT_DB: join(home, "accounts.sqlite"),
      TALVO_ACCOUNT_JWT_SECRET: "bench-idle-secret-0123456789-abcdefghijklmn",
    },
    stdio: "ignore",
  });
  for (let i = 0; i < 100 && !(await portAnswers(54321)); i++) await sleep(100);
  return child;
}

async function accountRequest(path, { method = "GET", token, body } = {}) {
  const res = await fetch(ACCOUNT_URL + path, {
    method,
    headers: { apikey: "bench", "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

/** Signs up a user whose onboarding is done and stores the session where the pages look for it. */
async function signedInUser(dataHome) {
  const email = `bench-${Date.now()}@example.com`;
  const session = await accountRequest("/auth/v1/signup", {
    method: "POST",
    body: { email, password: "bench-password", data: { first_name: "Bench" } },
  });
  await accountRequest(`/rest/v1/profiles?id=eq.${session.user.id}`, {
    method: "PATCH",
    token: session.access_token,
    body: { onboarding_completed: true },
  });
  // A storage item is the file KEY.json in the storage folder.
  const storage = join(dataHome, "talvo", "storage");
  mkdirSync(storage, { recursive: true });
  writeFileSync(join(storage, "sb-127-auth-token.json"), JSON.stringify(session));
}

/** `count` finished dictations in the history file, one a minute up to now. */
function writeHistory(dataHome, count) {
  const entries = Array.from({ length: count }, (_, i) => {
    const time = new Date(Date.now() - i * 60_000);
    const text = `Benchmark dictation number ${count - i}, a sentence of ordinary length for the list.`;
    return {
      id: String(time.getTime()),
      timestamp: time.toISOString(),
      rawText: text.toLowerCase(),
      formattedText: text,
      flavor: "basic",
      language: "en",
      modelId: "whisper-base",
    };
  });
  mkdirSync(join(dataHome, "talvo"), { recursive: true });
  writeFileSync(join(dataHome, "talvo", "transcriptions.json"), JSON.stringify(entries));
}

// ---- the run -----------------------------------------------------------------------------------

async function main() {
  if (!process.env.DISPLAY) throw new Error("needs a display: run it under scripts/test-env.sh");
  if (!existsSync(options.app)) throw new Error(`no application at ${options.app}: build it first`);
  const seconds = Number(options.seconds);
  const home = mkdtempSync(join(tmpdir(), "talvo-bench-idle-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const accounts = await startAccountService(home);
  let app;
  let other;
  try {
    await signedInUser(env.XDG_DATA_HOME);
    writeHistory(env.XDG_DATA_HOME, Number(options.history));
    app = spawn(options.app, [], { env, stdio: "ignore" });
    const main = await firstWindow("--pid", String(app.pid), "--name", "^talvo$");
    await sleep(Number(options.settle) * 1000);

    const results = [];
    const measure = async (state) => {
      const { cores, parts } = await coresOver(app.pid, seconds);
      results.push(`${state.padEnd(20)} ${cores.toFixed(3)} cores  (${parts.join(", ")})`);
    };

    xdotool("windowactivate", "--sync", main);
    await sleep(AFTER_SWITCH_MS);
    await measure("shown and focused");

    other = spawn("xmessage", ["-name", "bench-idle", "Another window has the focus"], { stdio: "ignore" });
    const otherWindow = await firstWindow("--classname", "bench-idle");
    xdotool("windowactivate", "--sync", otherWindow);
    await sleep(AFTER_SWITCH_MS);
    await measure("shown, not focused");

    // Alt+F4 asks the window manager to close the window; Talvo hides it to the tray.
    const shown = () => visibleWindows("--pid", String(app.pid), "--name", "^talvo$").length > 0;
    for (let attempt = 0; attempt < 5 && shown(); attempt++) {
      xdotool("windowactivate", "--sync", main);
      xdotool("key", "--clearmodifiers", "alt+F4");
      await sleep(2000);
    }
    if (shown()) throw new Error("the main window did not hide on Alt+F4");
    await sleep(AFTER_SWITCH_MS);
    await measure("hidden");

    console.log(`Idle CPU use of ${options.app} over ${seconds} s per state, ${options.history} history entries`);
    console.log(`(machine load average over the last minute: ${loadavg()[0].toFixed(1)}):`);
    for (const line of results) console.log(`  ${line}`);
  } finally {
    other?.kill();
    app?.kill();
    accounts?.kill();
    await sleep(500);
    rmSync(home, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`bench-idle: ${error.message}`);
  process.exit(1);
});
