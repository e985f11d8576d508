// The main window's pages inside the real application, driven through WebKitWebDriver, against the
// local account stand-in on the address the pages are built for (127.0.0.1:54321).
// Needs: TALVO_APP_PATH (the built talvo executable) and a display (scripts/test-env.sh).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { accountRequest as requestAccount, startAccountServer } from "./accountService.mjs";
import { Driver, waitFor } from "./webdriver.mjs";

const APP = process.env.TALVO_APP_PATH;
// The pages are built for 127.0.0.1:54321; a build made for another port names it here.
const ACCOUNT_PORT = Number(process.env.TALVO_E2E_ACCOUNT_PORT || 54321);
const ACCOUNT_URL = `http://127.0.0.1:${ACCOUNT_PORT}`;
const skip = !APP ? "TALVO_APP_PATH is not set" : !process.env.DISPLAY ? "needs a display" : false;

function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "talvo-pages-e2e-"));
  mkdirSync(join(home, "runtime"), { mode: 0o700 });
  process.env.HOME = home;
  process.env.XDG_RUNTIME_DIR = join(home, "runtime");
  process.env.XDG_DATA_HOME = join(home, "data");
  process.env.XDG_CONFIG_HOME = join(home, "config");
  return home;
}

const accountRequest = (path, options) => requestAccount(ACCOUNT_URL, path, options);

describe("main window pages in the application", { skip }, () => {
  let driver;
  let accounts;
  let home;
  before(async () => {
    accounts = await startAccountServer(ACCOUNT_PORT, "pages-e2e-secret-0123456789-abcdefghijklmn");
    home = freshHome();
    driver = await Driver.start();
  });
  after(async () => {
    await driver?.quit();
    accounts?.kill();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("a new visitor lands in onboarding; the confirmation link signs in; the session outlives a restart", async () => {
    await driver.open(APP);
    await waitFor(async () => (await driver.path()) === "/onboarding/welcome", { what: "the onboarding pages" });

    const email = `e2e-${Date.now()}@example.com`;
    const signUp = await accountRequest("/auth/v1/signup", { method: "POST", body: { email, password: "secret-pass", data: { first_name: "Eve" } } });
    assert.equal(signUp.status, 200);
    const { access_token: accessToken, refresh_token: refreshToken, user } = signUp.body;

    const link = `talvo://email-confirmed#access_token=${accessToken}&refresh_token=${refreshToken}&type=signup`;
    await driver.emit("deep-link-email-confirmed", link);
    const stored = await waitFor(
      async () => {
        const r = await driver.invoke("get_storage_item", { key: "sb-127-auth-token" });
        return r.ok && r.ok.includes(email) ? r.ok : null;
      },
      { what: "the stored session" },
    );
    assert.ok(stored);
    // Not onboarded yet: still in the onboarding pages.
    assert.match(await driver.path(), /^\/onboarding\//);

    const done = await accountRequest(`/rest/v1/profiles?id=eq.${user.id}`, {
      method: "PATCH",
      token: accessToken,
      body: { onboarding_completed: true },
    });
    assert.equal(done.status, 204);

    await driver.close();
    await driver.open(APP);
    await waitFor(async () => (await driver.path()) === "/" && (await driver.run("done(!!document.querySelector('.app-layout'))")), {
      what: "the main pages after a restart",
    });
  });

  test("a finished dictation reaches the history list and the history file", async () => {
    const id = String(Date.now());
    const text = `End to end dictation ${id}`;
    await driver.emit("hotkey-complete", {
      flavor: "basic",
      formatWarning: null,
      formattedText: text,
      id,
      language: "en",
      modelId: "whisper",
      rawText: text.toLowerCase(),
      timestamp: new Date().toISOString().replace("Z", "+00:00"),
    });
    await waitFor(async () => (await driver.text()).includes(text), { what: "the entry in the history list" });
    const saved = await waitFor(
      async () => {
        const r = await driver.invoke("load_transcriptions");
        return r.ok?.find((t) => t.id === id) ?? null;
      },
      { what: "the entry in the history file" },
    );
    assert.equal(saved.formattedText, text);
    assert.match(saved.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test("an error that mentions audio opens the permission dialog, another error does not", async (t) => {
    const hasDialog = () => driver.run("done(!!document.querySelector('.permission-modal'))");
    if (await hasDialog()) {
      t.skip("the start-up microphone check found no microphone on this machine and opened the dialog already");
      return;
    }
    await driver.emit("hotkey-error", "No speech detected");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await hasDialog(), false);
    await driver.emit("hotkey-error", "Audio is too quiet - please speak louder or check your microphone");
    await waitFor(hasDialog, { what: "the permission dialog", timeoutMs: 10000 });
  });

  test("logging out from the settings returns to onboarding and forgets the session", async () => {
    const click = (selector, text) =>
      driver.run(
        `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find(e => e.textContent.trim() === ${JSON.stringify(text)});` +
          "if (el) el.click(); done(!!el);",
      );
    await driver.run("history.pushState(null, '', '/settings'); dispatchEvent(new PopStateEvent('popstate')); done(true);");
    await waitFor(() => click("button", "Account"), { what: "the account tab" });
    await waitFor(() => click("button", "Log Out"), { what: "the log-out button" });
    await waitFor(async () => (await driver.path()) === "/onboarding/welcome", { what: "the onboarding pages" });
    const stored = await driver.invoke("get_storage_item", { key: "sb-127-auth-token" });
    assert.deepEqual(stored, { ok: null });
  });
});

describe("an account service that does not answer", { skip }, () => {
  let driver;
  let silent;
  let home;
  before(async () => {
    silent = createServer(() => undefined);
    await new Promise((resolve, reject) => {
      silent.once("error", reject);
      silent.listen(ACCOUNT_PORT, "127.0.0.1", resolve);
    });
    home = freshHome();
    driver = await Driver.start();
  });
  after(async () => {
    await driver?.quit();
    silent?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("shows the connection screen and checks again on retry", async () => {
    await driver.open(APP);
    await waitFor(async () => (await driver.text()).includes("Connection Required"), { what: "the connection screen" });
    await driver.run(
      "const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Retry Connection'); b.click(); done(true);",
    );
    await waitFor(async () => (await driver.text()).includes("Loading..."), { what: "the retry", timeoutMs: 3000 });
    await waitFor(async () => (await driver.text()).includes("Retry Connection"), { what: "the connection screen again" });
  });
});
