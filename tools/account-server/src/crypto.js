// Password hashing and token signing for the account stand-in.
import { createHash, createHmac, randomBytes, scrypt, timingSafeEqual } from "node:crypto";

/** CPU and memory cost of new hashes; a stored hash carries its own, so older hashes keep verifying. */
export const DEFAULT_SCRYPT_COST = 2 ** 17;
const SCRYPT = { r: 8, p: 1, keylen: 64 };
// scrypt needs 128 * N * r bytes: 128 MiB at the default cost, with room for a hash of twice that cost.
const SCRYPT_MAX_MEMORY = 320 * 1024 * 1024;

function scryptAsync(password, salt, params) {
  return new Promise((resolve, reject) => {
    scrypt(password, salt, params.keylen, { N: params.N, r: params.r, p: params.p, maxmem: SCRYPT_MAX_MEMORY }, (err, key) =>
      err ? reject(err) : resolve(key),
    );
  });
}

/** Salted, slow hash: "scrypt$N$r$p$salt$hash" with a fresh 16-byte salt per call. */
export async function hashPassword(password, N = DEFAULT_SCRYPT_COST) {
  const salt = randomBytes(16);
  const key = await scryptAsync(password, salt, { ...SCRYPT, N });
  return ["scrypt", N, SCRYPT.r, SCRYPT.p, salt.toString("base64"), key.toString("base64")].join("$");
}

export async function verifyPassword(password, stored) {
  const parts = String(stored).split("$");
  if (parts.length !== 6 || parts[0] !== "scrypt") return false;
  const [, N, r, p, saltText, hashText] = parts;
  const expected = Buffer.from(hashText, "base64");
  const key = await scryptAsync(password, Buffer.from(saltText, "base64"), {
    N: Number(N),
    r: Number(r),
    p: Number(p),
    keylen: expected.length,
  });
  return key.length === expected.length && timingSafeEqual(key, expected);
}

/** A hash to compare against when the account does not exist, so both paths cost the same. */
const dummyHashes = new Map();
export async function burnPasswordCheck(password, N = DEFAULT_SCRYPT_COST) {
  if (!dummyHashes.has(N)) dummyHashes.set(N, hashPassword("not-a-real-password", N));
  await verifyPassword(password, await dummyHashes.get(N));
  return false;
}

const b64url = (buf) => Buffer.from(buf).toString("base64url");

export function signJwt(payload, secret) {
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64url(JSON.stringify(payload));
  const sig = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
  return `${head}.${body}.${sig}`;
}

/**
 * Checks an HS256 token's signature and expiry.
 * Returns { claims } or { error: "invalid" | "expired" }.
 */
export function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  const parts = String(token).split(".");
  if (parts.length !== 3) return { error: "invalid" };
  const [head, body, sig] = parts;
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(head, "base64url").toString("utf8"));
    claims = JSON.parse(Buffer.from(body, "base64url").toString("utf8"));
  } catch {
    return { error: "invalid" };
  }
  if (!header || header.alg !== "HS256" || !claims || typeof claims !== "object") return { error: "invalid" };
  const expected = Buffer.from(createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url"));
  const given = Buffer.from(sig);
  if (expected.length !== given.length || !timingSafeEqual(expected, given)) return { error: "invalid" };
  if (typeof claims.exp !== "number" || claims.exp <= nowSeconds) return { error: "expired" };
  return { claims };
}

export function randomToken(bytes = 32) {
  return randomBytes(bytes).toString("base64url");
}

export function sha256(text) {
  return createHash("sha256").update(text).digest("hex");
}
