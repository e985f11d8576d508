#!/usr/bin/env node
// Memory of the signed-in home page with a short and a full history: starts the real application
// (through WebKitWebDriver, as the pages' end-to-end tests do) against the local account stand-in,
// once with 10 and once with 1,000 history records in transcriptions.json, lets the home page
// settle and prints the resident memory of the application's processes, naming the main page's
// web process. It prints figures; it does not pass or fail.
//
//   tools/bench-page-memory/bench-page-memory.sh [RECORDS...]      (after scripts/build.sh)
//   node tools/bench-page-memory/bench-page-memory.mjs <talvo executable> [RECORDS...]  (under scripts/test-env.sh)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { accountRequest as requestAccount, startAccountServer } from "../../frontend/e2e/accountService.mjs";
import { Driver, sleep, waitFor } from "../../frontend/e2e/webdriver.mjs";

const ACCOUNT_PORT = 54321; // the pages are built against this address (frontend/.env)
const ACCOUNT_URL = `http://127.0.0.1:${ACCOUNT_PORT}`;
const SETTLE_MS = 8000;
/** What the main page allocates, and touches, to tell its web process from the overlay's. */
const PROBE_MB = 128;

const [app, ...counts] = process.argv.slice(2);
if (!app || !process.env.DISPLAY) {
  console.error("usage (under scripts/test-env.sh): bench-page-memory.mjs <talvo executable> [RECORDS...]");
  process.exit(2);
}
const recordCounts = counts.length > 0 ? counts.map(Number) : [10, 1000];

const WORDS = "the quick brown fox jumps over a lazy dog while we write notes about plans meetings and code".split(" ");

/** `count` dictations, newest first, one a minute, with texts of a few dozen words. */
function history(count) {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => {
    const time = now - (i + 1) * 60_000;
    const words = Array.from({ length: 20 + (i % 40) }, (_, w) => WORDS[(i * 7 + w) % WORDS.length]);
    const text = words.join(" ");
    return {
      id: String(time),
      timestamp: new Date(time).toISOString(),
      rawText: text,
      formattedText: `${text[0].toUpperCase()}${text.slice(1)}.`,
      flavor: "basic",
      language: "en",
      modelId: "gemma-2-2b",
    };
  });
}

/** A request to the account stand-in that must succeed; its parsed answer. */
async function accountRequest(path, options) {
  const answer = await requestAccount(ACCOUNT_URL, path, options);
  if (answer.status >= 300) throw new Error(`${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body;
}

/** A home folder of its own with the history file in the data folder. */
function freshHome(records) {
  const home = mkdtempSync(join(tmpdir(), "talvo-bench-page-"));
  mkdirSync(join(home, "runtime"), { mode: 0o700 });
  const data = join(home, "data", "talvo");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "transcriptions.json"), JSON.stringify(history(records)));
  Object.assign(process.env, {
    HOME: home,
    XDG_RUNTIME_DIR: join(home, "runtime"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
  });
  return home;
}

/** Signs a new account in through the e-mail confirmation link and completes its profile. */
async function signIn(driver) {
  await waitFor(async () => (await driver.path()) === "/onboarding/welcome", { what: "the onboarding pages", timeoutMs: 120_000 });
  const email = `bench-${Date.now()}@example.com`;
  const signUp = await accountRequest("/auth/v1/signup", { method: "POST", body: { email, password: "secret-pass", data: { first_name: "Ada" } } });
  const { access_token: accessToken, refresh_token: refreshToken, user } = signUp;
  await driver.emit("deep-link-email-confirmed", `talvo://email-confirmed#access_token=${accessToken}&refresh_token=${refreshToken}&type=signup`);
  await waitFor(
    async () => {
      const r = await driver.invoke("get_storage_item", { key: "sb-127-auth-token" });
      return r.ok && r.ok.includes(email);
    },
    { what: "the stored session", timeoutMs: 60_000 },
  );
  await accountRequest(`/rest/v1/profiles?id=eq.${user.id}`, { method: "PATCH", token: accessToken, body: { onboarding_completed: true } });
}

/** Processes below `pid`, depth first, with their names and resident memory in kB. */
function processTree(pid) {
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid=,rss=,comm="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .map(([p, parent, rss, ...name]) => ({ pid: Number(p), parent: Number(parent), rss: Number(rss), name: name.join(" ") }));
  const below = (parent) => table.filter((row) => row.parent === parent).flatMap((row) => [row, ...below(row.pid)]);
  return below(pid);
}

const residentKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);

/**
 * The main page's web process: the one that grows when the main page fills a buffer of PROBE_MB.
 * Runs after the figures are taken; the buffer is dropped again.
 */
async function mainPageProcess(processes) {
  const webProcesses = processes.filter((row) => row.name.startsWith("WebKitWebProces"));
  const before = new Map(webProcesses.map((row) => [row.pid, residentKb(row.pid)]));
  await driver.run(`window.__benchProbe = new Uint8Array(${PROBE_MB} << 20).fill(1); done(true);`);
  await sleep(500);
  const grown = webProcesses.find((row) => residentKb(row.pid) - before.get(row.pid) > (PROBE_MB / 2) * 1024);
  await driver.run("delete window.__benchProbe; done(true);");
  return grown?.pid;
}

const alive = (pid) => existsSync(`/proc/${pid}`);

/** Waits for the application's processes to end after its session closed, and ends stragglers. */
async function endProcesses(processes) {
  const until = Date.now() + 30_000;
  while (processes.some((row) => alive(row.pid)) && Date.now() < until) await sleep(250);
  for (const row of processes.filter((row) => alive(row.pid))) process.kill(row.pid, "SIGKILL");
}

const mb = (kb) => (kb / 1024).toFixed(1).padStart(8);

let driver;
const accounts = await startAccountServer(ACCOUNT_PORT, "bench-page-memory-secret-0123456789-abcdef");
try {
  console.log(`Resident memory of the home page (${execFileSync("nproc", { encoding: "utf8" }).trim()} cores, load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")})`);
  for (const records of recordCounts) {
    const home = freshHome(records);
    driver = await Driver.start();
    let processes = [];
    try {
      await driver.open(app);
      await signIn(driver);
      await driver.close();
      await driver.open(app);
      await waitFor(
        async () => (await driver.run("const c = document.querySelector('[data-testid=history-count]'); done(c ? c.textContent : '')")).includes(`${records} / ${records}`),
        { what: `the home page with ${records} records`, timeoutMs: 120_000 },
      );
      await sleep(SETTLE_MS);
      const cards = await driver.run("done(document.querySelectorAll('.history-item').length)");
      const application = processTree(driver.child.pid).filter((row) => row.name === "talvo");
      processes = application.flatMap((row) => [row, ...processTree(row.pid)]);
      const mainPage = await mainPageProcess(processes);
      console.log(`${records} history records (${cards} cards in the document):`);
      for (const row of processes) {
        const label = row.pid === mainPage ? `${row.name} (main page)` : row.name;
        console.log(`  ${label.padEnd(30)} ${mb(row.rss)} MB`);
      }
      console.log(`  ${"all".padEnd(30)} ${mb(processes.reduce((sum, row) => sum + row.rss, 0))} MB`);
    } finally {
      await driver.quit();
      driver = undefined;
      await endProcesses(processes);
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 500 });
    }
  }
} finally {
  await driver?.quit();
  accounts.kill();
}
