// The main window's pages inside the real application, driven through WebKitWebDriver, against the
// local account stand-in on the address the pages are built for (127.0.0.1:54321).
// Needs: TALVO_APP_PATH (the built talvo executable) and a display (scripts/test-env.sh).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { accountRequest as requestAccount, startAccountServer, stopAccountServer } from "./accountService.mjs";
import { Driver, waitFor } from "./webdriver.mjs";

const APP = process.env.TALVO_APP_PATH;
// The pages are built for 127.0.0.1:54321; a build made for another port names it here.
const ACCOUNT_PORT = Number(process.env.TALVO_E2E_ACCOUNT_PORT || 54321);
const ACCOUNT_URL = `http://127.0.0.1:${ACCOUNT_PORT}`;
const ACCOUNT_SECRET = "pages-e2e-secret-0123456789-abcdefghijklmn";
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

/** A new account's e-mail address and the confirmation link that the account e-mail would carry. */
async function signUpWithConfirmationLink() {
  const email = `e2e-${Date.now()}@example.com`;
  const signUp = await accountRequest("/auth/v1/signup", { method: "POST", body: { email, password: "secret-pass", data: { first_name: "Eve" } } });
  assert.equal(signUp.status, 200);
  const { access_token: accessToken, refresh_token: refreshToken, user } = signUp.body;
  const link = `talvo://email-confirmed#access_token=${accessToken}&refresh_token=${refreshToken}&type=signup`;
  return { email, link, accessToken, user };
}

/** Waits until the page has stored a session for `email`. */
function storedSessionFor(driver, email) {
  return waitFor(
    async () => {
      const r = await driver.invoke("get_storage_item", { key: "sb-127-auth-token" });
      return r.ok && r.ok.includes(email) ? r.ok : null;
    },
    { what: "the stored session" },
  );
}

/** The text of the open account question, or null. */
const questionText = (driver) => driver.run("const d = document.querySelector('[role=alertdialog]'); done(d ? d.textContent : null);");

/** Presses the account question's button `label`; false when there is no such button. */
const answerQuestion = (driver, label) =>
  driver.run(
    `const b = [...document.querySelectorAll('[role=alertdialog] button')].find(e => e.textContent === ${JSON.stringify(label)});` +
      "if (b) b.click(); done(!!b);",
  );

const escaped = (text) => text.replace(/[.+]/g, "\\$&");

/**
 * Hooks of a block that drives the application against a fresh account service from a fresh home
 * folder; `onDriver` receives the WebDriver session once it has started.
 */
function withAccountService(onDriver) {
  let driver;
  let accounts;
  let home;
  before(async () => {
    accounts = await startAccountServer(ACCOUNT_PORT, ACCOUNT_SECRET);
    home = freshHome();
    driver = await Driver.start();
    onDriver(driver);
  });
  after(async () => {
    await driver?.quit();
    await stopAccountServer(accounts);
    if (home) rmSync(home, { recursive: true, force: true });
  });
}

describe("main window pages in the application", { skip }, () => {
  let driver;
  withAccountService((started) => (driver = started));

  test("a new visitor lands in onboarding; the confirmation link signs in; the session outlives a restart", async () => {
    await driver.open(APP);
    await waitFor(async () => (await driver.path()) === "/onboarding/welcome", { what: "the onboarding pages" });

    // A sign-up that this application did not start: the link asks before it signs in.
    const { email, link, accessToken, user } = await signUpWithConfirmationLink();
    await driver.emit("deep-link-email-confirmed", link);
    const question = await waitFor(() => questionText(driver), { what: "the sign-in question" });
    assert.match(question, new RegExp(`^Sign in as ${escaped(email)}\\?Cancel`));
    assert.equal(await driver.run("done(document.activeElement ? document.activeElement.textContent : null)"), "Cancel");
    assert.equal(await answerQuestion(driver, "Sign in"), true);
    assert.ok(await storedSessionFor(driver, email));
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

  test("a confirmation link for another account asks first; Cancel, the default, keeps the signed-in account", async () => {
    const storedSession = async () => (await driver.invoke("get_storage_item", { key: "sb-127-auth-token" })).ok ?? "";
    const before = await storedSession();
    const other = async (name) => {
      const email = `${name}-${Date.now()}@example.com`;
      const signUp = await accountRequest("/auth/v1/signup", { method: "POST", body: { email, password: "secret-pass" } });
      assert.equal(signUp.status, 200);
      const { access_token: accessToken, refresh_token: refreshToken, user } = signUp.body;
      const onboarded = await accountRequest(`/rest/v1/profiles?id=eq.${user.id}`, {
        method: "PATCH",
        token: accessToken,
        body: { onboarding_completed: true },
      });
      assert.equal(onboarded.status, 204);
      return { email, link: `talvo://email-confirmed#access_token=${accessToken}&refresh_token=${refreshToken}&type=signup` };
    };
    const dialogText = () => questionText(driver);
    const press = (label) => answerQuestion(driver, label);

    const declined = await other("declined");
    await driver.emit("deep-link-email-confirmed", declined.link);
    const question = await waitFor(dialogText, { what: "the account switch question" });
    assert.match(question, new RegExp(`^Sign in as ${escaped(declined.email)} instead\\?`));
    assert.equal(await driver.run("done(document.activeElement ? document.activeElement.textContent : null)"), "Cancel");
    assert.equal(await press("Cancel"), true);
    await waitFor(async () => (await dialogText()) === null, { what: "the question to close" });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await storedSession(), before);

    const chosen = await other("chosen");
    await driver.emit("deep-link-email-confirmed", chosen.link);
    await waitFor(dialogText, { what: "the account switch question" });
    assert.equal(await press("Sign in"), true);
    await waitFor(async () => (await storedSession()).includes(chosen.email), { what: "the chosen account's session" });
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

describe("a confirmation link that starts the application", { skip }, () => {
  let accounts;
  const started = [];
  before(async () => {
    accounts = await startAccountServer(ACCOUNT_PORT, ACCOUNT_SECRET);
  });
  after(async () => {
    for (const { driver, home } of started) {
      await driver.quit();
      rmSync(home, { recursive: true, force: true });
    }
    await stopAccountServer(accounts);
  });

  /**
   * Starts the application from a fresh home folder with `link` on its command line, as the desktop
   * does for a link opened while it is not running. `pendingSignUp` is the address of a sign-up that
   * this home's application started and awaits.
   */
  async function coldStart(link, pendingSignUp) {
    const home = freshHome();
    if (pendingSignUp) {
      const storage = join(process.env.XDG_DATA_HOME, "talvo", "storage");
      mkdirSync(storage, { recursive: true, mode: 0o700 });
      writeFileSync(join(storage, "talvo_pending_signup.json"), pendingSignUp, { mode: 0o600 });
    }
    const driver = await Driver.start();
    started.push({ driver, home });
    await driver.open(APP, [link]);
    return driver;
  }

  // The link's event goes out while the page is still loading; the page must get it all the same.
  test("signs in without asking when the link confirms this application's own sign-up", async () => {
    const { email, link } = await signUpWithConfirmationLink();
    const driver = await coldStart(link, email);
    assert.ok(await storedSessionFor(driver, email));
    assert.equal(await questionText(driver), null);
    assert.match(await driver.path(), /^\/onboarding\//);
  });

  test("asks before it signs in from a link that nobody here asked for", async () => {
    const { email, link } = await signUpWithConfirmationLink();
    const driver = await coldStart(link, null);
    const question = await waitFor(() => questionText(driver), { what: "the sign-in question" });
    assert.match(question, new RegExp(`^Sign in as ${escaped(email)}\\?`));
    assert.equal(await answerQuestion(driver, "Cancel"), true);
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(await driver.invoke("get_storage_item", { key: "sb-127-auth-token" }), { ok: null });
    assert.equal(await driver.path(), "/onboarding/welcome");
  });

  // Whether the first auth event (no session yet) or the link's sign-in comes first is a race; the
  // window must reach the main pages either way.
  test("an onboarded account's link reaches the main pages on every cold start", async () => {
    const { email, link, accessToken, user } = await signUpWithConfirmationLink();
    const done = await accountRequest(`/rest/v1/profiles?id=eq.${user.id}`, { method: "PATCH", token: accessToken, body: { onboarding_completed: true } });
    assert.equal(done.status, 204);
    for (let run = 0; run < 8; run++) {
      // Each start signs in afresh: the link's refresh token is spent by the first one.
      const fresh = await accountRequest("/auth/v1/token?grant_type=password", { method: "POST", body: { email, password: "secret-pass" } });
      const runLink = `talvo://email-confirmed#access_token=${fresh.body.access_token}&refresh_token=${fresh.body.refresh_token}`;
      const asked = run % 2 === 1;
      const driver = await coldStart(run === 0 ? link : runLink, asked ? null : email);
      if (asked) {
        await waitFor(() => questionText(driver), { what: `the sign-in question (start ${run + 1})` });
        assert.equal(await answerQuestion(driver, "Sign in"), true);
      }
      await waitFor(async () => (await driver.path()) === "/" && (await driver.run("done(!!document.querySelector('.app-layout'))")), {
        what: `the main pages (start ${run + 1})`,
      });
      await driver.quit();
    }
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
