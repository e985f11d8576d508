#!/usr/bin/env node
// The pages in the real application, driven through WebKitWebDriver under a test display: a new
// user is onboarded against the local account stand-in, the default hotkey that the window manager
// holds is reported beside it and replaced through its dialog, a dictation's events move both status
// pills and reach the history, an entry is copied and deleted, the title's reveal moves nothing
// below it, every entry of the style menu (a custom style's too, where the menu covers the history)
// takes a pointer click, the permission dialog reports the test sound server's microphone, the
// settings switch to Spanish, and a model is downloaded from a local stand-in of the model hub and
// selected. Screenshots of every screen go to the artefact folder for a person to look at.
//
//   node frontend/e2e/features.e2e.mjs <talvo executable> <artefact folder>
//
// Exits 77 (skipped) without a display or without WebKitWebDriver.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { spawn } from "node:child_process";
import { Driver, sleep, waitFor as waitUntil } from "./webdriver.mjs";

const SKIP = 77;
const DRIVER = "/usr/bin/WebKitWebDriver";
const ACCOUNT_PORT = 54321; // the pages are built against this address (frontend/.env)
const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..");

const [app, artefactArg] = process.argv.slice(2);
if (!app) {
  console.error("usage: features.e2e.mjs <talvo executable> <artefact folder>");
  process.exit(2);
}
if (!process.env.DISPLAY || !existsSync(DRIVER)) {
  console.log("skipped: needs a display and WebKitWebDriver (run under scripts/test-env.sh)");
  process.exit(SKIP);
}
const artefacts = resolve(artefactArg ?? join(repo, "build", "test-artefacts", "pages"));
mkdirSync(artefacts, { recursive: true });

const cleanups = [];
const logs = [];
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** `waitUntil` with a name first and a time limit, failing with what was last seen. */
const waitFor = (what, check, timeoutMs = 20_000) =>
  waitUntil(async () => {
    try {
      return await check();
    } catch {
      return false;
    }
  }, { timeoutMs, what });

/** Starts a helper program, keeping its output for the failure report. */
function startProcess(name, command, args, options) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  const output = [];
  const keep = (chunk) => output.push(...String(chunk).split("\n").filter(Boolean).map((line) => `[${name}] ${line}`));
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  logs.push(output);
  return { child, output };
}

// The WebDriver commands this test needs beyond the shared client: elements, windows, screenshots.
async function command(driver, method, path, body) {
  const answer = await driver.request(method, `${driver.session}${path}`, body);
  if (answer.value && answer.value.error) throw new Error(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`);
  return answer.value;
}

const find = async (driver, css) => (await command(driver, "POST", "/element", { using: "css selector", value: css }))[ELEMENT];
const switchTo = (driver, handle) => command(driver, "POST", "/window", { handle });
const rectOf = (driver, id) => command(driver, "GET", `/element/${id}/rect`);

/**
 * Waits until an element has stopped moving: a press goes to where the element was when the press
 * was computed, and an entry sliding into the history or a banner opening above can move it away.
 */
async function settled(driver, id) {
  await waitFor("the element to stop moving", async () => {
    const before = JSON.stringify(await rectOf(driver, id));
    await sleep(150);
    return before === JSON.stringify(await rectOf(driver, id));
  });
}

const click = async (driver, id) => {
  await settled(driver, id);
  return command(driver, "POST", `/element/${id}/click`, {});
};
const typeInto = async (driver, css, text) => command(driver, "POST", `/element/${await find(driver, css)}/value`, { text });
const textOf = (driver, css) => driver.run(`const e = document.querySelector(${JSON.stringify(css)}); done(e ? e.textContent : null);`);
const exists = (driver, css) => driver.run(`done(!!document.querySelector(${JSON.stringify(css)}));`);
const pageHas = (driver, text) => driver.run(`done(document.body.innerText.includes(${JSON.stringify(text)}));`);

async function findByText(driver, css, text) {
  for (const element of await command(driver, "POST", "/elements", { using: "css selector", value: css })) {
    const shown = await command(driver, "GET", `/element/${element[ELEMENT]}/text`);
    if (shown.includes(text)) return element[ELEMENT];
  }
  throw new Error(`no ${css} showing "${text}"`);
}

async function clickText(driver, css, text) {
  await click(driver, await waitFor(`${css} "${text}"`, () => findByText(driver, css, text)));
}

/**
 * Presses with `press` until `shown` is in the page: banners that slide in and out above the home
 * page's cards can move a button away from under a press.
 */
async function pressUntilShown(driver, what, press, shown) {
  await waitFor(what, async () => {
    if (!(await exists(driver, shown))) await press();
    await sleep(400); // an opening animation
    return exists(driver, shown);
  });
}

async function shot(driver, name) {
  writeFileSync(join(artefacts, `${name}.png`), Buffer.from(await command(driver, "GET", "/screenshot"), "base64"));
}

/**
 * A stand-in for the model hub: every path answers the `model` file, in `chunks` pieces sent slowly
 * enough to watch (the application checks a downloaded model's structure, so it is a real one).
 */
function startModelHub(model, chunks = 32, pauseMs = 90) {
  const piece = Math.ceil(model.length / chunks);
  const server = createServer(async (request, response) => {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(model.length) });
    if (request.method === "HEAD") return response.end();
    for (let at = 0; at < model.length && !response.destroyed; at += piece) {
      response.write(model.subarray(at, at + piece));
      await sleep(pauseMs);
    }
    response.end();
  });
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => ready(server)));
}

function visibleOverlayWindows() {
  try {
    // A window that closes during the search makes xdotool fail with an X error: no windows then.
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Talvo Overlay$"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
  } catch {
    return "";
  }
}

async function setUp() {
  const home = mkdtempSync(join(tmpdir(), "talvo-features-e2e-"));
  cleanups.push(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(join(home, "runtime"), { mode: 0o700 });

  // A small generated language model (tools/make-gguf-model); the application accepts its size
  // through TALVO_MODEL_HUB_ANY_SIZE below.
  const modelFile = join(home, "served.gguf");
  execFileSync(process.env.TALVO_MAKE_GGUF_MODEL, [modelFile]);
  const hub = await startModelHub(readFileSync(modelFile));
  cleanups.push(() => hub.close());

  const account = startProcess("account", process.execPath, [join(repo, "tools", "account-server", "src", "main.js")], {
    env: { ...process.env, TALVO_ACCOUNT_PORT: String(ACCOUNT_PORT), TALVO_ACCOUNT_DB: ":memory:" },
  });
  cleanups.push(() => account.child.kill("SIGTERM"));
  await waitFor("the account stand-in", () => account.output.some((line) => line.includes("listening")), 15_000);

  // The driver starts the application with this process's environment.
  Object.assign(process.env, {
    HOME: home,
    XDG_RUNTIME_DIR: join(home, "runtime"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    TALVO_MODEL_HUB_URL: `http://127.0.0.1:${hub.address().port}`,
    TALVO_MODEL_HUB_ANY_SIZE: "1",
  });
  const driver = await Driver.start();
  cleanups.push(() => driver.quit());
  await driver.open(app);
  await waitFor("the page bridge", () => driver.run("done(typeof window.__TALVO__ === 'object')"));
  return { driver };
}

async function closePermissionDialogIfOpen(driver) {
  if (await exists(driver, ".permission-modal")) {
    await clickText(driver, ".permission-button", "Skip for Now");
    await waitFor("the dialog to close", async () => !(await exists(driver, ".permission-modal")));
  }
}

/** Sends an application event to every window, as the back end does. */
async function emit(driver, event, payload) {
  const answer = await driver.invoke("plugin:event|emit", { event, payload });
  if (answer.error) throw new Error(`emit ${event}: ${answer.error}`);
}

function completePayload(text, formatWarning = null) {
  return {
    flavor: "basic",
    formatWarning,
    formattedText: text,
    id: String(Date.now()),
    language: "en",
    modelId: "gemma-2-2b",
    rawText: text.toLowerCase().replace(/[.,]/g, ""),
    timestamp: new Date().toISOString().replace("Z", "+00:00"),
  };
}

const steps = [];
const step = (name, body) => steps.push({ name, body });

// ---------------------------------------------------------------------------------------------
step("a new user is onboarded and reaches the home page", async ({ driver }) => {
  await waitFor("the welcome step", () => pageHas(driver, "Welcome to Talvo"), 30_000);
  await shot(driver, "onboarding-1-welcome");
  await clickText(driver, ".entry-point-btn", "Get Started");
  await waitFor("the account step", () => exists(driver, "#onboarding-firstName"));
  await typeInto(driver, "#onboarding-firstName", "Ada");
  await typeInto(driver, "#onboarding-lastName", "Lovelace");
  await typeInto(driver, "#onboarding-occupation", "Engineer");
  await typeInto(driver, "#onboarding-email", `ada.${Date.now()}@example.com`);
  await typeInto(driver, "#onboarding-password", "Secret123");
  await typeInto(driver, "#onboarding-confirmPassword", "Secret123");
  await shot(driver, "onboarding-2-account");
  await driver.run("window.__completions = 0; window.addEventListener('onboarding-completed', () => window.__completions++); done(true);");
  await click(driver, await find(driver, "button[type=submit]"));
  await waitFor("the completion step", () => pageHas(driver, "You're all set!"));
  await shot(driver, "onboarding-3-complete");

  await waitFor("the home page", () => driver.run("done(!!document.querySelector('.info-cards-section'))"), 30_000);
  // The switch to the main pages keeps the completion step: it completes once.
  const completions = await driver.run("done(window.__completions)");
  if (completions !== 1) throw new Error(`onboarding completed ${completions} times`);
  await closePermissionDialogIfOpen(driver);
});

step("the hotkey that the window manager holds is shown as not working and replaced in its dialog", async ({ driver }) => {
  // Nothing is stored, so the hotkey is the default Alt+Space, which openbox (as GNOME) keeps for its window menu.
  const notice = "[data-testid='hotkey-not-registered']";
  await waitFor("the notice beside the hotkey", async () =>
    ((await textOf(driver, notice)) ?? "").includes("Shortcut Alt+Space is already taken by another application"));
  await shot(driver, "home-0-hotkey-not-working");
  await pressUntilShown(driver, "the hotkey dialog", () => clickText(driver, ".info-card-button", "Change"), "[data-testid='hotkey-capture']");
  await click(driver, await find(driver, "[data-testid='hotkey-capture']"));
  const [control, shift] = ["\uE009", "\uE008"];
  await command(driver, "POST", "/actions", {
    actions: [{
      type: "key",
      id: "keyboard",
      actions: [control, shift, "k"].map((value) => ({ type: "keyDown", value }))
        .concat(["k", shift, control].map((value) => ({ type: "keyUp", value }))),
    }],
  });
  await waitFor("the captured combination", async () => (await textOf(driver, "[data-testid='hotkey-display']")) === "Ctrl + Shift + K");
  await clickText(driver, ".btn-primary", "Save Hotkey");
  await waitFor("the notice to go", async () => !(await exists(driver, notice)));
  await waitFor("the new hotkey on the card", async () => (await textOf(driver, "[data-testid='hotkey-value']")) === "Ctrl+Shift+K");
  const registration = await driver.invoke("get_hotkey_registration");
  if (registration.ok?.registered !== true) throw new Error(`registration ${JSON.stringify(registration)}`);
});

step("a dictation moves both pills and lands at the top of the history", async (context) => {
  const { driver } = context;
  // Both windows are browsing contexts of the session; the current one is the main window.
  const main = await command(driver, "GET", "/window");
  const overlay = (await command(driver, "GET", "/window/handles")).find((handle) => handle !== main);
  await driver.invoke("plugin:window|show", { label: "overlay" });
  context.main = main;
  context.overlay = overlay;
  await switchTo(driver, main);

  const pillText = () => textOf(driver, ".overlay-status-text");
  const both = async (mainText, overlayText) => {
    await waitFor(`main pill "${mainText}"`, async () => (await pillText()) === mainText);
    await switchTo(driver, overlay);
    await waitFor(`overlay pill "${overlayText}"`, async () => (await pillText()) === overlayText);
  };

  await emit(driver, "hotkey-recording-started", null);
  for (const level of [0.2, 0.5, 0.7]) await emit(driver, "audio-level", level);
  await both("Recording...", "Recording...");
  await waitFor("lit dots", async () => (await driver.run("done(document.querySelectorAll('.waveform-dot[data-active=true]').length)")) === 4);
  await shot(driver, "overlay-1-recording");
  await switchTo(driver, main);
  await shot(driver, "pill-1-recording");

  await emit(driver, "hotkey-processing", null);
  await both("Processing...", "Processing...");
  await shot(driver, "overlay-2-processing");
  await switchTo(driver, main);

  const text = "Hello from the end-to-end test.";
  const payload = completePayload(text);
  context.entryId = payload.id;
  await emit(driver, "hotkey-complete", payload);
  await both("Copied to clipboard", "Done!");
  await shot(driver, "overlay-3-success");
  await waitFor("the overlay window to hide itself", async () => visibleOverlayWindows() === "", 10_000);
  await switchTo(driver, main);
  await waitFor("the new entry at the top", async () => (await textOf(driver, ".history-item .history-preview")) === text);
  const stored = await driver.invoke("load_transcriptions");
  if (!stored.ok?.some((entry) => entry.formattedText === text)) throw new Error(`not stored: ${JSON.stringify(stored)}`);
  await waitFor("the pill to go", async () => (await pillText()) === null, 5000);
  await shot(driver, "home-1-with-entry");
});

step("a dictation whose rewrite failed shows the warning", async ({ driver, main, overlay }) => {
  await driver.invoke("plugin:window|show", { label: "overlay" });
  await emit(driver, "hotkey-recording-started", null);
  await emit(driver, "hotkey-complete", completePayload("Raw text kept.", "Language model not loaded"));
  await waitFor("main warning", async () => (await textOf(driver, ".overlay-status-text")) === "Copied raw text (style unavailable)");
  await shot(driver, "pill-2-warning");
  await switchTo(driver, overlay);
  await waitFor("overlay warning", async () => (await textOf(driver, ".overlay-status-text")) === "Raw text copied");
  await shot(driver, "overlay-4-warning");
  await switchTo(driver, main);
  await waitFor("the warning to go after 2.5 s", async () => (await textOf(driver, ".overlay-status-text")) === null, 5000);
});

step("an entry is copied and deleted", async ({ driver, entryId }) => {
  const text = "Hello from the end-to-end test.";
  await click(driver, await find(driver, `[data-testid="history-item-${entryId}"] .history-header`));
  await clickText(driver, ".copy-button", "Copy");
  await waitFor("the copied mark", () => findByText(driver, ".copy-button", "Copied!"));
  const clipboard = await driver.invoke("plugin:clipboard-manager|read_text");
  if (clipboard.ok !== text) throw new Error(`clipboard holds ${JSON.stringify(clipboard)}`);
  await shot(driver, "home-2-expanded");
  await click(driver, await find(driver, ".history-item.expanded .delete-button"));
  await waitFor("the confirmation", () => pageHas(driver, "Delete this transcription?"));
  await shot(driver, "home-3-delete-confirmation");
  await click(driver, await find(driver, ".delete-confirm-delete"));
  await waitFor("the entry to leave", async () => !(await pageHas(driver, text)));
  const stored = await driver.invoke("load_transcriptions");
  if (stored.ok?.some((entry) => entry.formattedText === text)) throw new Error("still stored after deletion");
});

step("the title's reveal leaves the page below it in place", async ({ driver }) => {
  // The title is revealed again whenever the home page is shown. Every scrambled character is made
  // a "W", wide enough to wrap the title onto a second line in this window if the scrambled text
  // took part in the layout; the title's height is read at every frame until the reveal ends.
  const wide = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!@#$%^&*()_+";
  await click(driver, await find(driver, "button[aria-label=Settings]"));
  await waitFor("the settings", () => exists(driver, ".settings-nav-item"));
  await driver.run(`window.__random = Math.random;
    Math.random = () => (${wide.indexOf("W")} + 0.5) / ${wide.length};
    window.__titleFrames = [];
    (function sample() {
      const title = document.querySelector('.hero-title');
      if (title) window.__titleFrames.push({ height: title.getBoundingClientRect().height, scrambled: title.textContent.includes('W') });
      if (window.__random) requestAnimationFrame(sample);
    })();
    done(true);`);
  try {
    await click(driver, await find(driver, ".back-button"));
    await waitFor("the title's reveal to end", () =>
      driver.run("const f = window.__titleFrames; done(f.some((x) => x.scrambled) && !f.at(-1).scrambled);"));
  } finally {
    await driver.run("Math.random = window.__random; window.__random = null; done(true);");
  }
  const frames = await driver.run("done(window.__titleFrames);");
  const final = frames.at(-1).height;
  const moved = frames.filter((frame) => Math.abs(frame.height - final) > 0.5);
  if (moved.length > 0) {
    throw new Error(`the title's height changed during its reveal: ${moved.length} of ${frames.length} frames ` +
      `were ${Math.max(...moved.map((frame) => frame.height))} px high instead of ${final} px`);
  }
});

step("every entry of the style menu takes a pointer click, also where the menu covers the history", async ({ driver }) => {
  // A custom style, made in the settings as a user makes one; its entry opens below the built-in ones.
  const custom = "Pirate Mode";
  await click(driver, await find(driver, "button[aria-label=Settings]"));
  await clickText(driver, ".settings-nav-item", "Custom Styles");
  await click(driver, await find(driver, ".settings-styles-header .btn-primary"));
  await typeInto(driver, "#style-name", custom);
  await typeInto(driver, "#style-description", "Talk like a pirate.");
  await clickText(driver, ".modal-actions .btn-primary", "Create");
  await waitFor("the new style", () => pageHas(driver, custom));
  await click(driver, await find(driver, ".back-button"));
  await waitFor("home again", () => exists(driver, ".history-section .search-input"));

  const field = ".info-card .flavor-dropdown";
  const entries = ["Raw", "Basic", "Professional", custom];
  // Under software OpenGL the panels lose their backdrop blur and with it their own stacking context:
  // the menu must take the pointer either way.
  for (const softwareRendering of [true, false]) {
    await driver.run(`document.documentElement.classList.toggle('software-rendering', ${softwareRendering}); done(true);`);
    for (const entry of entries) {
      // The cards as high in the window as the page scrolls, so that the open menu lies in view.
      await driver.run("document.querySelector('.info-cards-section').scrollIntoView({ block: 'start' }); done(true);");
      await pressUntilShown(driver, "the style menu", async () => click(driver, await find(driver, field)), ".flavor-dropdown-menu");
      const option = await waitFor(`the entry ${entry}`, () => findByText(driver, ".flavor-dropdown-menu .flavor-option", entry));
      if (entry === custom) {
        const overlaps = await driver.run(`const o = [...document.querySelectorAll('.flavor-option')].pop().getBoundingClientRect();
          const h = document.querySelector('.history-section').getBoundingClientRect();
          done(o.bottom > h.top && o.top < h.bottom);`);
        if (!overlaps) throw new Error("the custom entry does not lie over the history section: the test shows nothing");
      }
      // A real press and release at the entry's centre, hit-tested by the page like a mouse's.
      await settled(driver, option);
      await command(driver, "POST", "/actions", {
        actions: [{
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: { [ELEMENT]: option }, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        }],
      });
      await command(driver, "DELETE", "/actions");
      const where = softwareRendering ? "with software rendering" : "with the blur";
      await waitFor(`${entry} chosen ${where}`, async () =>
        (await textOf(driver, `${field} .selected-value`)) === entry && !(await exists(driver, ".flavor-dropdown-menu")), 5000);
    }
  }
  await shot(driver, "home-4-custom-style-chosen");
});

step("the analytics page shows the history", async ({ driver }) => {
  await clickText(driver, ".info-card-link", "See more");
  await waitFor("the analytics page", () => driver.run("done(!!document.querySelector('.analytics-title'))"));
  await waitFor("the figures", async () => (await textOf(driver, ".stat-label")) !== null);
  await sleep(500);
  await shot(driver, "analytics");
  await click(driver, await find(driver, ".back-button"));
  await waitFor("home again", () => driver.run("done(!!document.querySelector('.info-cards-section'))"));
});

step("a microphone error opens the permission dialog, which finds the microphone granted", async ({ driver }) => {
  await emit(driver, "hotkey-error", "Failed to start recording: microphone unavailable");
  await waitFor("the dialog", () => driver.run("done(!!document.querySelector('.permission-modal'))"));
  // The "Failed" pill shows at the same time and must stay below the dialog. Both lie at the page's
  // root, so their z-index decides; a probe reads the pill's, since the pill hides itself soon.
  const layers = await driver.run(`const probe = document.createElement('div');
    probe.className = 'hotkey-overlay';
    document.getElementById('root').appendChild(probe);
    const pill = Number(getComputedStyle(probe).zIndex);
    probe.remove();
    done({ pill, dialog: Number(getComputedStyle(document.querySelector('.permission-modal-overlay')).zIndex) });`);
  if (!(layers.pill < layers.dialog)) throw new Error(`the pill is drawn above the dialog: ${JSON.stringify(layers)}`);
  await waitFor("the granted microphone", async () => (await textOf(driver, "[data-testid=microphone-card] .permission-badge")) === "✓ Granted");
  await shot(driver, "permission-dialog");
  await clickText(driver, ".permission-button", "Skip for Now");
  await waitFor("the dialog to close", async () => !(await driver.run("done(!!document.querySelector('.permission-modal'))")));
});

step("the settings tabs, and Spanish without a reload", async ({ driver }) => {
  await driver.run("window.__noReload = true; done(true);");
  await click(driver, await find(driver, "button[aria-label=Settings]"));
  await waitFor("the settings page", () => pageHas(driver, "General Settings"));
  await sleep(300);
  await shot(driver, "settings-1-general");
  await click(driver, await find(driver, ".settings-general .flavor-dropdown"));
  await clickText(driver, ".flavor-option", "Español (España)");
  await waitFor("Spanish texts", () => pageHas(driver, "Configuracion General"));
  if (!(await driver.run("done(window.__noReload === true)"))) throw new Error("the page was reloaded");
  const language = await driver.invoke("get_language");
  if (language.ok !== "es-ES") throw new Error(`back end language ${JSON.stringify(language)}`);
  await shot(driver, "settings-2-general-spanish");
  const tabs = ["account", "styles", "models"];
  for (const [index, name] of tabs.entries()) {
    await driver.run(`document.querySelectorAll('.settings-nav-item')[${index + 1}].click(); done(true);`);
    await sleep(400);
    await shot(driver, `settings-${index + 3}-${name}`);
    if (name === "styles") {
      // The create-style dialog covers the whole window, not only the settings card.
      await click(driver, await find(driver, ".settings-styles-header .btn-primary"));
      await waitFor("the create-style dialog", () => exists(driver, "[data-testid=style-dialog-overlay]"));
      const covered = await driver.run(`const r = document.querySelector('[data-testid=style-dialog-overlay]').getBoundingClientRect();
        done(r.left <= 0 && r.top <= 0 && r.right >= window.innerWidth && r.bottom >= window.innerHeight);`);
      await shot(driver, "settings-4-styles-dialog");
      if (!covered) throw new Error("the create-style dialog does not cover the window");
      await click(driver, await find(driver, ".modal-actions .btn-secondary"));
    }
  }
});

step("a model is downloaded with its progress shown, then selected", async ({ driver }) => {
  const card = "[data-testid='model-llama-3.2-3b']";
  await waitFor("the catalog", () => exists(driver, card));
  await click(driver, await find(driver, `${card} .btn-primary`));
  await waitFor("a progress figure", async () => /%$/.test((await textOf(driver, `${card} .progress-text`)) ?? ""));
  await shot(driver, "settings-6-models-downloading");
  await waitFor("the downloaded model", async () => (await textOf(driver, `${card} .model-actions .btn-primary`)) === "Use", 60_000);
  await click(driver, await find(driver, `${card} .model-actions .btn-primary`));
  await waitFor("the active badge", async () => (await textOf(driver, `${card} .model-active-badge`)) === "Active");
  const selected = await driver.invoke("get_llm_model");
  if (selected.ok !== "llama-3.2-3b") throw new Error(`selected ${JSON.stringify(selected)}`);
  await shot(driver, "settings-7-models-selected");
});

// ---------------------------------------------------------------------------------------------
let failed = false;
try {
  const context = await setUp();
  for (const { name, body } of steps) {
    const started = Date.now();
    try {
      await body(context);
      console.log(`ok - ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed = true;
      console.log(`not ok - ${name}: ${error.message}`);
      await shot(context.driver, `failure-${steps.findIndex((s) => s.name === name) + 1}`).catch(() => {});
      break;
    }
  }
} catch (error) {
  failed = true;
  console.log(`not ok - set-up: ${error.message}`);
} finally {
  for (const cleanup of cleanups.reverse()) {
    try {
      await cleanup();
    } catch {
      // Best effort: the remaining cleanups still run.
    }
  }
}
if (failed) {
  for (const output of logs) console.log(output.slice(-40).join("\n"));
}
console.log(`screenshots: ${artefacts}`);
process.exit(failed ? 1 : 0);
