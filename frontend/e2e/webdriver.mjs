// A small W3C WebDriver client for driving the application through WebKitWebDriver.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(condition, { timeoutMs = 30000, what = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await condition();
    if (last) return last;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

export class Driver {
  static async start() {
    const port = await freePort();
    const child = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    await waitFor(async () => (await driver.request("GET", "/status").catch(() => null))?.value?.ready, {
      timeoutMs: 10000,
      what: "WebKitWebDriver",
    });
    return driver;
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  }

  /** Starts the application in automation mode with the given environment already in place. */
  async open(appPath, args = []) {
    const answer = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: appPath, args: ["--automation", ...args] } } },
    });
    if (!answer.value?.sessionId) throw new Error(`no session: ${JSON.stringify(answer)}`);
    this.session = `/session/${answer.value.sessionId}`;
  }

  async close() {
    if (this.session) await this.request("DELETE", this.session).catch(() => undefined);
    this.session = null;
  }

  async quit() {
    await this.close();
    this.child.kill();
  }

  /** Runs `script` in the page; the script ends by calling done(value). */
  async run(script) {
    const answer = await this.request("POST", `${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];${script}`,
      args: [],
    });
    return answer.value;
  }

  /** A bridge call from the page: { ok } or { error }. */
  invoke(command, args = {}) {
    return this.run(
      `window.__TALVO__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})` +
        ".then(v => done({ ok: v === undefined ? null : v }), e => done({ error: String(e) }));",
    );
  }

  emit(event, payload) {
    return this.run(`window.__TALVO__.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)}).then(() => done(true));`);
  }

  path() {
    return this.run("done(window.location.pathname)");
  }

  text() {
    return this.run("done(document.body ? document.body.innerText : '')");
  }
}
