import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { client, rawRequest, signedUpClient, startServer, SECRET } from "./helpers.js";
import { createAccountServer } from "../src/server.js";
import { signJwt } from "../src/crypto.js";

describe("sign-up, sign-in and sessions through the client library", () => {
  let srv;
  before(async () => {
    srv = await startServer();
  });
  after(() => srv.close());

  test("sign-up signs in at once and creates the profile row from the metadata", async () => {
    const { c, user, session } = await signedUpClient(srv.url, "New.User@Example.com", "secret-pass", {
      first_name: "Ana",
      last_name: "Ruiz",
      occupation: "Writer",
    });
    assert.ok(session?.access_token && session.refresh_token);
    assert.equal(user.email, "new.user@example.com");
    const { data, error } = await c.from("profiles").select("*").eq("id", user.id).single();
    assert.equal(error, null);
    assert.deepEqual(data, {
      id: user.id,
      onboarding_completed: false,
      onboarding_completed_at: null,
      first_name: "Ana",
      last_name: "Ruiz",
      occupation: "Writer",
    });
  });

  test("password sign-in works with any letter case of the address, and wrong or unknown credentials get one answer", async () => {
    await signedUpClient(srv.url, "signin@example.com", "right-pass");
    const ok = await client(srv.url).auth.signInWithPassword({ email: "SIGNIN@example.com", password: "right-pass" });
    assert.equal(ok.error, null);
    assert.equal(ok.data.user.email, "signin@example.com");
    for (const [email, password] of [
      ["signin@example.com", "wrong-pass"],
      ["nobody@example.com", "right-pass"],
    ]) {
      const { data, error } = await client(srv.url).auth.signInWithPassword({ email, password });
      assert.equal(data.session, null);
      assert.equal(error.message, "Invalid login credentials");
      assert.equal(error.code, "invalid_credentials");
      assert.equal(error.status, 400);
    }
  });

  test("a second sign-up for the same address is refused", async () => {
    await signedUpClient(srv.url, "twice@example.com");
    const { error } = await client(srv.url).auth.signUp({ email: "twice@example.com", password: "another-pass" });
    assert.equal(error.code, "user_already_exists");
    assert.equal(error.message, "User already registered");
  });

  test("a refresh rotates the tokens; an unknown refresh token is refused", async () => {
    const { c, session } = await signedUpClient(srv.url, "refresh@example.com");
    const { data, error } = await c.auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal(error, null);
    assert.notEqual(data.session.refresh_token, session.refresh_token);
    assert.equal(data.session.user.id, session.user.id);
    const bad = await client(srv.url).auth.refreshSession({ refresh_token: "no-such-token" });
    assert.equal(bad.error.code, "refresh_token_not_found");
  });

  test("sign-out ends the session: its access and refresh tokens stop working", async () => {
    const { session } = await signedUpClient(srv.url, "out@example.com");
    const c = client(srv.url);
    await c.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    const out = await c.auth.signOut();
    assert.equal(out.error, null);
    const me = await rawRequest(srv.url, "/auth/v1/user", { headers: { authorization: `Bearer ${session.access_token}` } });
    assert.equal(me.status, 403);
    assert.equal(me.body.error_code, "session_not_found");
    const again = await client(srv.url).auth.refreshSession({ refresh_token: session.refresh_token });
    assert.ok(again.error);
    const rows = await rawRequest(srv.url, `/rest/v1/profiles?select=id`, { headers: { authorization: `Bearer ${session.access_token}` } });
    assert.equal(rows.status, 401);
  });

  test("a session set from two tokens reads the current user", async () => {
    const { session } = await signedUpClient(srv.url, "tokens@example.com");
    const c = client(srv.url);
    const { data, error } = await c.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    assert.equal(error, null);
    assert.equal(data.user.email, "tokens@example.com");
  });
});

describe("the profiles table", () => {
  let srv;
  let alice;
  let bob;
  before(async () => {
    srv = await startServer();
    alice = await signedUpClient(srv.url, "alice@example.com");
    bob = await signedUpClient(srv.url, "bob@example.com");
  });
  after(() => srv.close());

  test("each user sees only their own row; without a session nothing is visible", async () => {
    const own = await alice.c.from("profiles").select("id");
    assert.deepEqual(own.data, [{ id: alice.user.id }]);
    const other = await alice.c.from("profiles").select("*").eq("id", bob.user.id).single();
    assert.equal(other.data, null);
    assert.equal(other.error.code, "PGRST116");
    const anon = await client(srv.url).from("profiles").select("id").limit(1);
    assert.equal(anon.error, null);
    assert.deepEqual(anon.data, []);
  });

  test("a user updates their own row and cannot change anyone else's", async () => {
    const done = await alice.c
      .from("profiles")
      .update({ onboarding_completed: true, onboarding_completed_at: "2026-01-02T03:04:05.000Z", first_name: "Alice" })
      .eq("id", alice.user.id);
    assert.equal(done.error, null);
    const mine = await alice.c.from("profiles").select("onboarding_completed, first_name").eq("id", alice.user.id).single();
    assert.deepEqual(mine.data, { onboarding_completed: true, first_name: "Alice" });

    const attempt = await alice.c.from("profiles").update({ first_name: "Mallory" }).eq("id", bob.user.id);
    assert.equal(attempt.error, null);
    const bobs = await bob.c.from("profiles").select("first_name, onboarding_completed").eq("id", bob.user.id).single();
    assert.deepEqual(bobs.data, { first_name: null, onboarding_completed: false });
  });

  test("bad reads and updates get the table service's error records", async () => {
    const cases = [
      [alice.c.from("profiles").select("nope"), "42703"],
      [alice.c.from("profiles").select("id").gt("id", "x"), "PGRST100"],
      [alice.c.from("profiles").update({ favourite: 1 }).eq("id", alice.user.id), "PGRST204"],
      [alice.c.from("profiles").update({ onboarding_completed: "yes" }).eq("id", alice.user.id), "22P02"],
      [alice.c.from("profiles").update({ onboarding_completed_at: "not a time" }).eq("id", alice.user.id), "22007"],
      [alice.c.from("profiles").update({ id: bob.user.id }).eq("id", alice.user.id), "42501"],
      [alice.c.from("profiles").insert({ id: alice.user.id }), "42501"],
      [alice.c.from("secrets").select("*"), "PGRST205"],
    ];
    for (const [query, code] of cases) {
      const { error } = await query;
      assert.equal(error?.code, code, `expected ${code}, got ${JSON.stringify(error)}`);
    }
    const still = await alice.c.from("profiles").select("id").eq("id", alice.user.id).single();
    assert.equal(still.data.id, alice.user.id);
  });

  test("forged and expired tokens are refused", async () => {
    const now = Math.floor(Date.now() / 1000);
    const claims = { sub: bob.user.id, role: "authenticated", exp: now + 600, session_id: bob.session.user.id };
    const forged = signJwt(claims, "some-other-secret-of-sufficient-length");
    const expired = signJwt({ ...claims, exp: now - 10 }, SECRET);
    const tampered = alice.session.access_token.slice(0, -2) + (alice.session.access_token.endsWith("A") ? "BB" : "AA");
    for (const [token, code] of [
      [forged, "PGRST301"],
      [tampered, "PGRST301"],
      [expired, "PGRST303"],
      ["not.a.jwt", "PGRST301"],
    ]) {
      const r = await rawRequest(srv.url, "/rest/v1/profiles?select=*", { headers: { authorization: `Bearer ${token}` } });
      assert.equal(r.status, 401);
      assert.equal(r.body.code, code);
      const me = await rawRequest(srv.url, "/auth/v1/user", { headers: { authorization: `Bearer ${token}` } });
      assert.equal(me.status, 403);
    }
  });
});

describe("bad input and gateway checks", () => {
  let srv;
  before(async () => {
    srv = await startServer({ anonKey: "test-anon-key" });
  });
  after(() => srv.close());

  test("malformed sign-ups get error records and the server keeps serving", async () => {
    const cases = [
      [{ email: "not-an-address", password: "secret-pass" }, 400, "validation_failed"],
      [{ email: "", password: "secret-pass" }, 400, "validation_failed"],
      [{ email: "short@example.com", password: "abc" }, 422, "weak_password"],
      [{ email: "nopass@example.com" }, 422, "validation_failed"],
      [{ email: "long@example.com", password: "x".repeat(100) }, 422, "validation_failed"],
      ["{not json", 400, "bad_json"],
      [[1, 2], 400, "bad_json"],
      [{ email: 42, password: ["x"] }, 400, "validation_failed"],
    ];
    for (const [body, status, code] of cases) {
      const r = await rawRequest(srv.url, "/auth/v1/signup", { method: "POST", body });
      assert.equal(r.status, status, JSON.stringify(body));
      assert.equal(r.body.error_code, code, JSON.stringify(r.body));
      assert.equal(typeof r.body.msg, "string");
    }
    const versioned = await rawRequest(srv.url, "/auth/v1/signup", {
      method: "POST",
      headers: { "x-supabase-api-version": "2024-01-01" },
      body: { email: "bad", password: "secret-pass" },
    });
    assert.deepEqual(Object.keys(versioned.body).sort(), ["code", "message"]);
    assert.equal(versioned.body.code, "validation_failed");
    const grant = await rawRequest(srv.url, "/auth/v1/token?grant_type=magic", { method: "POST", body: {} });
    assert.equal(grant.status, 400);
    const alive = await rawRequest(srv.url, "/auth/v1/health");
    assert.equal(alive.status, 200);
  });

  test("requests without the public key, or with another one, are refused", async () => {
    const missing = await fetch(`${srv.url}/rest/v1/profiles?select=id`);
    assert.equal(missing.status, 401);
    assert.equal((await missing.json()).message, "No API key found in request");
    const wrong = await rawRequest(srv.url, "/rest/v1/profiles?select=id", { headers: { apikey: "other" } });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.body.message, "Invalid API key");
  });

  test("answers cross-origin preflights for the pages' own scheme", async () => {
    const r = await fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
      method: "OPTIONS",
      headers: { origin: "talvo://localhost", "access-control-request-method": "POST" },
    });
    assert.equal(r.status, 204);
    assert.equal(r.headers.get("access-control-allow-origin"), "talvo://localhost");
    assert.match(r.headers.get("access-control-allow-headers"), /apikey/);
  });

  test("request log lines carry no tokens", async () => {
    const { session } = await signedUpClient(srv.url, "quiet@example.com");
    await client(srv.url).auth.refreshSession({ refresh_token: session.refresh_token });
    const joined = srv.lines.join("\n");
    assert.ok(!joined.includes(session.refresh_token));
    assert.ok(!joined.includes(session.access_token));
  });
});

describe("e-mail confirmation", () => {
  let srv;
  before(async () => {
    srv = await startServer({ requireEmailConfirmation: true });
  });
  after(() => srv.close());

  test("sign-up waits for the link; the link's tokens confirm the address and sign in", async () => {
    const c = client(srv.url);
    const { data, error } = await c.auth.signUp({ email: "confirm@example.com", password: "secret-pass" });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user.email, "confirm@example.com");

    const early = await client(srv.url).auth.signInWithPassword({ email: "confirm@example.com", password: "secret-pass" });
    assert.equal(early.error.code, "email_not_confirmed");

    assert.equal(srv.links.length, 1);
    const { link, email } = srv.links[0];
    assert.equal(email, "confirm@example.com");
    assert.match(link, /^talvo:\/\/email-confirmed#/);
    const params = new URLSearchParams(link.slice(link.indexOf("#") + 1));
    const session = await client(srv.url).auth.setSession({
      access_token: params.get("access_token"),
      refresh_token: params.get("refresh_token"),
    });
    assert.equal(session.error, null);
    assert.equal(session.data.user.email, "confirm@example.com");

    const later = await client(srv.url).auth.signInWithPassword({ email: "confirm@example.com", password: "secret-pass" });
    assert.equal(later.error, null);
    assert.ok(later.data.user.email_confirmed_at);
  });
});

describe("settings and storage", () => {
  test("listens on loopback only and insists on a real secret", () => {
    assert.throws(() => createAccountServer({ jwtSecret: SECRET, host: "0.0.0.0" }), /loopback/);
    assert.throws(() => createAccountServer({ jwtSecret: "short" }), /at least 32/);
    assert.throws(() => createAccountServer({}), /jwtSecret/);
  });

  test("accounts and sessions survive a restart; passwords are stored salted and hashed", async () => {
    const dir = mkdtempSync(join(tmpdir(), "talvo-accounts-"));
    try {
      const dbPath = join(dir, "accounts.sqlite");
      let srv = await startServer({ dbPath });
      const first = await signedUpClient(srv.url, "one@example.com", "same-password");
      await signedUpClient(srv.url, "two@example.com", "same-password");
      const hashes = srv.instance.store.db.all("SELECT password_hash FROM users ORDER BY email").map((r) => r.password_hash);
      assert.equal(hashes.length, 2);
      assert.notEqual(hashes[0], hashes[1]);
      for (const h of hashes) {
        assert.match(h, /^scrypt\$/);
        assert.ok(!h.includes("same-password"));
      }
      await srv.close();

      srv = await startServer({ dbPath });
      try {
        const me = await rawRequest(srv.url, "/auth/v1/user", { headers: { authorization: `Bearer ${first.session.access_token}` } });
        assert.equal(me.status, 200);
        assert.equal(me.body.email, "one@example.com");
        const again = await client(srv.url).auth.signInWithPassword({ email: "two@example.com", password: "same-password" });
        assert.equal(again.error, null);
      } finally {
        await srv.close();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
