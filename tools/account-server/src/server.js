// HTTP front of the account stand-in: the account API under /auth/v1 and the profiles table under
// /rest/v1, in the request and answer shapes of the hosted service's client library.
import http from "node:http";
import { randomBytes } from "node:crypto";
import { AccountStore } from "./store.js";
import { AuthError, GatewayError, RequestAborted, RestError } from "./errors.js";
import { createAuthApi } from "./auth-api.js";
import { createRestApi } from "./rest-api.js";
import { DEFAULT_SCRYPT_COST } from "./crypto.js";

const MAX_BODY_BYTES = 1024 * 1024;
const LOOPBACK = new Set(["127.0.0.1", "::1", "localhost"]);

// The pages are served from the application's own scheme; no other web page may call the service.
export const APP_ORIGIN = "talvo://localhost";

const CORS_HEADERS = {
  "access-control-allow-methods": "GET, POST, PATCH, PUT, DELETE, OPTIONS",
  "access-control-allow-headers":
    "authorization, apikey, content-type, accept, accept-profile, content-profile, prefer, range, x-client-info, x-supabase-api-version",
  "access-control-expose-headers": "content-range, x-supabase-api-version",
  "access-control-max-age": "600",
};

/**
 * Options: dbPath, jwtSecret (required), jwtExpirySeconds (3600), requireEmailConfirmation (false),
 * anonKey (when set, requests must carry it as apikey), host ("127.0.0.1"), port (54321),
 * log (line sink), confirmationLink (receives each confirmation link; default: log it),
 * scryptCost (of new password hashes), now (wall clock in milliseconds) and monotonicNow (a clock
 * in milliseconds that is never set back, for the sign-in lock); tests move both on.
 */
export function createAccountServer(options) {
  if (!options.jwtSecret || String(options.jwtSecret).length < 32) {
    throw new Error("jwtSecret must be at least 32 characters");
  }
  const host = options.host ?? "127.0.0.1";
  if (!LOOPBACK.has(host)) throw new Error(`refusing to listen on ${host}: loopback addresses only`);
  const log = options.log ?? ((line) => console.log(line));
  const store = new AccountStore(options.dbPath ?? ":memory:");
  const settings = {
    jwtSecret: String(options.jwtSecret),
    jwtExpirySeconds: options.jwtExpirySeconds ?? 3600,
    requireEmailConfirmation: Boolean(options.requireEmailConfirmation),
    confirmationLink: options.confirmationLink ?? ((link, email) => log(`Confirmation link for ${email}: ${link}`)),
    scryptCost: options.scryptCost ?? DEFAULT_SCRYPT_COST,
    now: options.now ?? Date.now,
    monotonicNow: options.monotonicNow ?? (() => performance.now()),
  };
  const auth = createAuthApi(store, settings);
  const rest = createRestApi(store, auth);

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      log(`internal error on ${req.method} ${pathOnly(req.url)}: ${error && error.stack ? error.stack : error}`);
      if (!res.headersSent) send(res, 500, { message: "internal server error" });
      else res.end();
    });
  });

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    // A browser names the calling page's origin; programs on this machine (and tests) send none.
    const origin = req.headers.origin;
    if (origin !== undefined && origin !== APP_ORIGIN) {
      send(res, 403, new GatewayError(403, "Origin not allowed").body());
      return;
    }
    res.setHeader("vary", "origin");
    if (origin === APP_ORIGIN) {
      res.setHeader("access-control-allow-origin", APP_ORIGIN);
      for (const [k, v] of Object.entries(CORS_HEADERS)) res.setHeader(k, v);
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      res.end();
      return;
    }
    const apiVersion = req.headers["x-supabase-api-version"] ? "2024-01-01" : null;
    if (apiVersion) res.setHeader("x-supabase-api-version", apiVersion);
    log(`${req.method} ${url.pathname}`);
    try {
      const apikey = req.headers.apikey ?? url.searchParams.get("apikey");
      if (url.pathname.startsWith("/auth/v1/") || url.pathname.startsWith("/rest/v1/")) {
        if (!apikey) throw new GatewayError(401, "No API key found in request", "No `apikey` request header or url param was found.");
        if (options.anonKey && apikey !== options.anonKey) {
          throw new GatewayError(401, "Invalid API key", "Double check your Supabase `anon` or `service_role` API key.");
        }
      }
      const body = await readJsonBody(req);
      const request = { method: req.method, url, headers: req.headers, body, remoteAddress: req.socket.remoteAddress };
      let answer;
      if (url.pathname.startsWith("/auth/v1/")) answer = await auth.route(request);
      else if (url.pathname.startsWith("/rest/v1/")) answer = await rest.route(request);
      else if (url.pathname === "/health") answer = { status: 200, body: { status: "ok" } };
      else throw new GatewayError(404, "no Route matched with those values");
      send(res, answer.status, answer.body, answer.headers);
    } catch (error) {
      if (error instanceof AuthError) send(res, error.status, error.body(apiVersion));
      else if (error instanceof RestError || error instanceof GatewayError) send(res, error.status, error.body());
      // Nobody is left to answer; a client that gives up is no fault of the service.
      else if (error instanceof RequestAborted) log(`aborted by the client: ${req.method} ${url.pathname}`);
      else throw error;
    }
  }

  return {
    server,
    store,
    /** Starts listening; resolves to the base address. */
    listen() {
      return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(options.port ?? 54321, host, () => {
          server.off("error", reject);
          const { port } = server.address();
          resolve(`http://${host.includes(":") ? `[${host}]` : host}:${port}`);
        });
      });
    },
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => {
          store.close();
          resolve();
        });
      });
    },
  };
}

/** A fresh secret for a run without a configured one. */
export function generateSecret() {
  return randomBytes(48).toString("base64url");
}

function pathOnly(url) {
  return String(url ?? "").split("?")[0];
}

function send(res, status, body, headers = {}) {
  if (body === undefined || status === 204) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json; charset=utf-8", ...headers });
  res.end(text);
}

async function readJsonBody(req) {
  if (req.method === "GET" || req.method === "HEAD") {
    req.resume();
    return undefined;
  }
  const chunks = [];
  let size = 0;
  try {
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) throw new GatewayError(413, "Request body too large");
      chunks.push(chunk);
    }
  } catch (error) {
    if (error instanceof GatewayError || req.complete) throw error;
    throw new RequestAborted();
  }
  const text = Buffer.concat(chunks).toString("utf8");
  if (text.trim() === "") return undefined;
  try {
    return JSON.parse(text);
  } catch (error) {
    // Both APIs answer a malformed body with their own error shape; the route decides which.
    return { __malformed: error.message };
  }
}
