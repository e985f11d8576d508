import { test, describe, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connect } from "node:net";
import { once } from "node:events";
import { setTimeout as delay } from "node:timers/promises";
import { client, manualClock, rawRequest, signedUpClient, startServer } from "./helpers.js";
import { hashPassword } from "../src/crypto.js";
import { FailureLimiter } from "../src/failure-limiter.js";

describe("callers from web pages", () => {
  let srv;
  before(async () => {
    srv = await startServer();
  });
  after(() => srv.close());

  test("only the application's own origin is answered; other pages are refused before anything runs", async () => {
    for (const [origin, status, allowed] of [
      ["talvo://localhost", 200, "talvo://localhost"],
      ["https://attacker.example", 403, null],
      ["null", 403, null],
      [undefined, 200, null],
    ]) {
      const email = `origin-${status}-${Math.random().toString(36).slice(2)}@example.com`;
      const headers = origin === undefined ? {} : { origin };
      const preflight = await fetch(`${srv.url}/auth/v1/signup`, {
        method: "OPTIONS",
        headers: { ...headers, "access-control-request-method": "POST" },
      });
      assert.equal(preflight.headers.get("access-control-allow-origin"), allowed, String(origin));
      const signUp = await rawRequest(srv.url, "/auth/v1/signup", { method: "POST", headers, body: { email, password: "secret-pass" } });
      assert.equal(signUp.status, status, String(origin));
      assert.equal(signUp.headers.get("access-control-allow-origin"), allowed, String(origin));
      assert.equal(Boolean(srv.instance.store.findUserByEmail(email)), status === 200, String(origin));
    }
  });
});

describe("password guessing", () => {
  const RIGHT = "right-pass";
  let srv;
  let clock;

  // A fresh server per test, since the failure counts live in it; every client is 127.0.0.1.
  beforeEach(async () => {
    clock = manualClock();
    srv = await startServer({ now: clock.now, monotonicNow: clock.monotonicNow, scryptCost: 2 ** 10 });
    for (const email of ["a@example.com", "b@example.com"]) {
      srv.instance.store.createUser({ email, passwordHash: await hashPassword(RIGHT, 2 ** 10), metadata: {}, confirmed: true });
    }
  });
  afterEach(() => srv.close());

  /** One password sign-in over HTTP: the status it gets (200, 400 or 429) and the message. */
  async function signIn(email, password) {
    const r = await rawRequest(srv.url, "/auth/v1/token?grant_type=password", { method: "POST", body: { email, password } });
    return { status: r.status, message: r.body.msg };
  }

  async function failTenTimes(email) {
    for (let i = 0; i < 10; i++) assert.equal((await signIn(email, "wrong")).status, 400, email);
  }

  test("ten failures for one e-mail address lock that address only, until the oldest is 15 minutes old", async () => {
    await failTenTimes("a@example.com");
    const blocked = await signIn("a@example.com", RIGHT);
    assert.equal(blocked.status, 429);
    assert.equal(blocked.message, "Too many failed sign-in attempts. Please try again in 15 minutes.");
    assert.equal((await signIn("b@example.com", RIGHT)).status, 200);

    clock.advance(14 * 60 * 1000 + 1);
    assert.equal((await signIn("a@example.com", RIGHT)).message, "Too many failed sign-in attempts. Please try again in 1 minute.");
    clock.advance(60 * 1000);
    assert.equal((await signIn("a@example.com", RIGHT)).status, 200);
  });

  test("the lock runs on a clock that is never set back: a wall clock set back a day neither lengthens nor lifts it", async () => {
    await failTenTimes("a@example.com");
    clock.setBack(24 * 60 * 60 * 1000);
    assert.equal((await signIn("a@example.com", RIGHT)).message, "Too many failed sign-in attempts. Please try again in 15 minutes.");
    clock.advance(15 * 60 * 1000);
    assert.equal((await signIn("a@example.com", RIGHT)).status, 200);
  });

  test("the limiter's own clock is not the wall clock", async (t) => {
    let wall = Date.now();
    t.mock.method(Date, "now", () => wall);
    const limiter = new FailureLimiter({ maxFailures: 1, windowMs: 60_000 });
    await limiter.attempt("a@example.com", async () => false);
    for (const shift of [-24 * 60 * 60 * 1000, 2 * 24 * 60 * 60 * 1000]) {
      wall += shift;
      const wait = limiter.retryAfterMs("a@example.com");
      assert.ok(wait > 0 && wait <= 60_000, `wall clock moved by ${shift} ms: wait ${wait} ms`);
    }
  });

  test("failures for other addresses, made-up ones included, leave a third account's sign-in working", async () => {
    for (let i = 0; i < 10; i++) assert.equal((await signIn(`nobody${i}@example.com`, "wrong")).status, 400);
    await failTenTimes("a@example.com");
    assert.equal((await signIn("b@example.com", RIGHT)).status, 200);
  });

  test("a successful sign-in clears the e-mail address's failures", async () => {
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < 9; i++) assert.equal((await signIn("a@example.com", "wrong")).status, 400);
      assert.equal((await signIn("a@example.com", RIGHT)).status, 200);
    }
  });

  test("50 simultaneous sign-ins with the right password all succeed", async () => {
    // A costlier hash keeps many checks in flight at once, as real sign-ins are.
    const passwordHash = await hashPassword(RIGHT, 2 ** 14);
    srv.instance.store.createUser({ email: "slow@example.com", passwordHash, metadata: {}, confirmed: true });
    const answers = await Promise.all(Array.from({ length: 50 }, () => signIn("slow@example.com", RIGHT)));
    assert.deepEqual(
      answers.map((a) => a.status),
      Array(50).fill(200),
    );
  });

  test("wrong passwords sent all at once cannot slip past the limit: those beyond it wait and are refused", async () => {
    const answers = await Promise.all(Array.from({ length: 14 }, () => signIn("a@example.com", "wrong")));
    const statuses = answers.map((a) => a.status).sort();
    assert.deepEqual(statuses, [...Array(10).fill(400), ...Array(4).fill(429)]);
    assert.equal((await signIn("a@example.com", RIGHT)).status, 429);
  });

  test("the block is a 429 with the message as the client library reads it", async () => {
    for (let i = 0; i < 10; i++) await client(srv.url).auth.signInWithPassword({ email: "a@example.com", password: "wrong" });
    const { data, error } = await client(srv.url).auth.signInWithPassword({ email: "a@example.com", password: RIGHT });
    assert.equal(data.session, null);
    assert.equal(error.status, 429);
    assert.equal(error.code, "over_request_rate_limit");
    assert.match(error.message, /^Too many failed sign-in attempts\. Please try again in \d+ minutes?\.$/);
  });
});

describe("requests the client gives up on", () => {
  test("an upload aborted half-way is logged as aborted, without an error or a stack trace", async () => {
    const srv = await startServer();
    try {
      const { port } = new URL(srv.url);
      const uploads = 20;
      await Promise.all(
        Array.from({ length: uploads }, async () => {
          const socket = connect(Number(port), "127.0.0.1");
          await once(socket, "connect");
          socket.write(
            "POST /auth/v1/signup HTTP/1.1\r\nhost: 127.0.0.1\r\napikey: test-anon-key\r\n" +
              'content-type: application/json\r\ncontent-length: 100000\r\n\r\n{"email": "half',
          );
          await delay(50);
          socket.destroy();
        }),
      );
      const aborted = () => srv.lines.filter((line) => line === "aborted by the client: POST /auth/v1/signup").length;
      for (let waited = 0; aborted() < uploads && waited < 5000; waited += 20) await delay(20);
      assert.equal(aborted(), uploads, srv.lines.join("\n"));
      assert.deepEqual(
        srv.lines.filter((line) => /internal error|\n\s+at /.test(line)),
        [],
      );
      assert.equal((await rawRequest(srv.url, "/health")).status, 200);
    } finally {
      await srv.close();
    }
  });
});

describe("refresh tokens", () => {
  test("a rotated token still works briefly; coming back after that it ends the whole session", async () => {
    const clock = manualClock();
    const srv = await startServer({ now: clock.now });
    try {
      const { session } = await signedUpClient(srv.url, "reuse@example.com");
      const first = await client(srv.url).auth.refreshSession({ refresh_token: session.refresh_token });
      assert.equal(first.error, null);
      clock.advance(5_000);
      const twin = await client(srv.url).auth.refreshSession({ refresh_token: session.refresh_token });
      assert.equal(twin.error, null, "within the grace period a second refresh of the same token succeeds");

      clock.advance(10_000);
      const late = await client(srv.url).auth.refreshSession({ refresh_token: session.refresh_token });
      assert.equal(late.error.code, "refresh_token_already_used");

      const latest = twin.data.session;
      const me = await rawRequest(srv.url, "/auth/v1/user", { headers: { authorization: `Bearer ${latest.access_token}` } });
      assert.equal(me.status, 403);
      assert.equal(me.body.error_code, "session_not_found");
      const next = await client(srv.url).auth.refreshSession({ refresh_token: latest.refresh_token });
      assert.equal(next.error.code, "refresh_token_not_found");
    } finally {
      await srv.close();
    }
  });
});

describe("request limits", () => {
  let srv;
  let alice;
  before(async () => {
    srv = await startServer();
    alice = await signedUpClient(srv.url, "limits@example.com");
  });
  after(() => srv.close());

  test("row counts that are not small whole numbers get the table service's error record", async () => {
    const auth = { authorization: `Bearer ${alice.session.access_token}` };
    for (const query of ["limit=99999999999999999999", "limit=9007199254740993", "limit=-1", "limit=1e3", "offset=99999999999999999999", "offset=x"]) {
      const r = await rawRequest(srv.url, `/rest/v1/profiles?select=id&${query}`, { headers: auth });
      assert.equal(r.status, 400, query);
      assert.equal(r.body.code, "PGRST100", query);
      assert.equal(typeof r.body.message, "string", query);
    }
    const ok = await rawRequest(srv.url, "/rest/v1/profiles?select=id&limit=9007199254740991&offset=0", { headers: auth });
    assert.equal(ok.status, 200);
    assert.deepEqual(ok.body, [{ id: alice.user.id }]);
  });

  test("sign-up metadata up to 8 KiB is kept; larger metadata is refused and creates no account", async () => {
    // {"note":"..."} is 11 bytes around the text.
    const sized = (bytes) => ({ note: "x".repeat(bytes - 11) });
    const fits = await rawRequest(srv.url, "/auth/v1/signup", {
      method: "POST",
      body: { email: "fits@example.com", password: "secret-pass", data: sized(8192) },
    });
    assert.equal(fits.status, 200);
    const big = await rawRequest(srv.url, "/auth/v1/signup", {
      method: "POST",
      body: { email: "big@example.com", password: "secret-pass", data: sized(8193) },
    });
    assert.equal(big.status, 400);
    assert.equal(big.body.error_code, "validation_failed");
    assert.equal(big.body.msg, "User metadata cannot be larger than 8 KiB");
    assert.equal(srv.instance.store.findUserByEmail("big@example.com"), null);
  });
});

describe("stored passwords and the accounts file", () => {
  test("new passwords are hashed at cost 2^17; hashes made at the earlier cost still sign in", async () => {
    const srv = await startServer({ scryptCost: undefined });
    try {
      const { user } = await signedUpClient(srv.url, "cost@example.com", "new-pass");
      assert.match(srv.instance.store.findUserById(user.id).password_hash, /^scrypt\$131072\$8\$1\$/);
      const passwordHash = await hashPassword("old-pass", 16384);
      srv.instance.store.createUser({ email: "old@example.com", passwordHash, metadata: {}, confirmed: true });
      const { error } = await client(srv.url).auth.signInWithPassword({ email: "old@example.com", password: "old-pass" });
      assert.equal(error, null);
    } finally {
      await srv.close();
    }
  });

  test("the accounts file and a folder made for it are private to their owner; a readable old file is tightened", async () => {
    const dir = mkdtempSync(join(tmpdir(), "talvo-accounts-"));
    try {
      const dbPath = join(dir, "made", "here", "accounts.sqlite");
      let srv = await startServer({ dbPath });
      await signedUpClient(srv.url, "private@example.com");
      await srv.close();
      assert.equal(statSync(join(dir, "made", "here")).mode & 0o777, 0o700);
      assert.equal(statSync(dbPath).mode & 0o777, 0o600);
      assert.equal(readFileSync(dbPath).subarray(0, 15).toString(), "SQLite format 3");

      chmodSync(dbPath, 0o644);
      srv = await startServer({ dbPath });
      await srv.close();
      assert.equal(statSync(dbPath).mode & 0o777, 0o600);

      const fresh = join(dir, "fresh.sqlite");
      writeFileSync(fresh, "", { mode: 0o644 });
      srv = await startServer({ dbPath: fresh });
      await srv.close();
      assert.equal(statSync(fresh).mode & 0o777, 0o600);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a lock left behind by a process that died mid-statement does not block the accounts for good", async () => {
    const dir = mkdtempSync(join(tmpdir(), "talvo-accounts-"));
    try {
      const dbPath = join(dir, "accounts.sqlite");
      let srv = await startServer({ dbPath });
      await signedUpClient(srv.url, "before@example.com");
      await srv.close();
      mkdirSync(`${dbPath}.lock`);
      const anHourAgo = new Date(Date.now() - 3600_000);
      utimesSync(`${dbPath}.lock`, anHourAgo, anHourAgo);
      srv = await startServer({ dbPath });
      try {
        const { error } = await client(srv.url).auth.signInWithPassword({ email: "before@example.com", password: "secret-pass" });
        assert.equal(error, null);
      } finally {
        await srv.close();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
