// The account API: e-mail and password sign-up and sign-in, token refresh, current user, sign-out.
import { AuthError } from "./errors.js";
import { burnPasswordCheck, hashPassword, randomToken, sha256, signJwt, verifyJwt, verifyPassword } from "./crypto.js";
import { FailureLimiter } from "./failure-limiter.js";

const MIN_PASSWORD_LENGTH = 6;
const MAX_PASSWORD_LENGTH = 72;
// A refresh token that was just rotated still works this long, for two tabs refreshing at once.
const REFRESH_REUSE_MS = 10_000;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
// The profile row is made from the sign-up metadata; nothing the pages send comes near this size.
const MAX_METADATA_BYTES = 8 * 1024;
// Password guessing: this many failed sign-ins per e-mail address in the window. There is no limit
// per client address: the service listens on loopback only, where every client has the same one.
const SIGN_IN_FAILURES = { maxFailures: 10, windowMs: 15 * 60 * 1000 };

/**
 * settings: jwtSecret, jwtExpirySeconds, requireEmailConfirmation, confirmationLink, scryptCost,
 * now (wall clock in ms, for stored and token times), monotonicNow (ms, for waiting periods).
 */
export function createAuthApi(store, settings) {
  const now = settings.now;
  const nowSeconds = () => Math.floor(now() / 1000);
  const failuresByEmail = new FailureLimiter({ ...SIGN_IN_FAILURES, now: settings.monotonicNow });
  function userRecord(row) {
    const metadata = JSON.parse(row.user_metadata || "{}");
    return {
      id: row.id,
      aud: "authenticated",
      role: "authenticated",
      email: row.email,
      email_confirmed_at: row.email_confirmed_at ?? undefined,
      phone: "",
      confirmed_at: row.email_confirmed_at ?? undefined,
      last_sign_in_at: row.last_sign_in_at ?? undefined,
      app_metadata: { provider: "email", providers: ["email"] },
      user_metadata: { ...metadata, email: row.email, email_verified: Boolean(row.email_confirmed_at), sub: row.id },
      identities: [],
      created_at: row.created_at,
      updated_at: row.updated_at,
      is_anonymous: false,
    };
  }

  /** Issues an access token and a new refresh token for a session. */
  function sessionRecord(userRow, session) {
    const issuedAt = nowSeconds();
    const expiresAt = issuedAt + settings.jwtExpirySeconds;
    const user = userRecord(userRow);
    const accessToken = signJwt(
      {
        aud: "authenticated",
        exp: expiresAt,
        iat: issuedAt,
        sub: userRow.id,
        email: userRow.email,
        phone: "",
        app_metadata: user.app_metadata,
        user_metadata: user.user_metadata,
        role: "authenticated",
        aal: "aal1",
        amr: [{ method: "password", timestamp: issuedAt }],
        session_id: session.id,
        is_anonymous: false,
      },
      settings.jwtSecret,
    );
    const refreshToken = randomToken(24);
    store.addRefreshToken(sha256(refreshToken), session.id, now());
    return {
      access_token: accessToken,
      token_type: "bearer",
      expires_in: settings.jwtExpirySeconds,
      expires_at: expiresAt,
      refresh_token: refreshToken,
      user,
    };
  }

  /** A session from a confirmation link proves the address on its first use. */
  function useSession(session) {
    if (session.confirms_email) {
      store.confirmEmail(session.user_id);
      store.clearSessionConfirmation(session.id);
    }
  }

  /**
   * Who a bearer token speaks for: { role: "anon" } for the public key, { role: "authenticated",
   * user, session } for a live session, or { error: "invalid" | "expired" | "session_not_found" }.
   */
  function resolveBearer(token, apikey) {
    if (!token || token === apikey) return { role: "anon" };
    const checked = verifyJwt(token, settings.jwtSecret, nowSeconds());
    if (checked.error) return { error: checked.error };
    const { claims } = checked;
    if (claims.role === "anon") return { role: "anon" };
    const session = claims.session_id ? store.findSession(claims.session_id) : undefined;
    if (!session || session.user_id !== claims.sub) return { error: "session_not_found" };
    const user = store.findUserById(claims.sub);
    if (!user) return { error: "session_not_found" };
    useSession(session);
    return { role: "authenticated", user: store.findUserById(claims.sub), session };
  }

  function bearerOf(headers) {
    const value = headers.authorization ?? "";
    const m = /^Bearer\s+(.+)$/i.exec(value);
    return m ? m[1].trim() : null;
  }

  function requireUser(request) {
    const token = bearerOf(request.headers);
    if (!token) throw new AuthError(401, "no_authorization", "This endpoint requires a Bearer token");
    const who = resolveBearer(token, request.headers.apikey);
    if (who.error === "expired") throw new AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
    if (who.error === "session_not_found") throw new AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    if (who.error) throw new AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
    if (who.role !== "authenticated") throw new AuthError(403, "bad_jwt", "invalid claim: missing sub claim");
    return who;
  }

  function jsonBody(request) {
    const body = request.body;
    if (body && typeof body === "object" && "__malformed" in body) {
      throw new AuthError(400, "bad_json", `Could not parse request body as JSON: ${body.__malformed}`);
    }
    if (body !== undefined && (typeof body !== "object" || body === null || Array.isArray(body))) {
      throw new AuthError(400, "bad_json", "Could not parse request body as JSON: expected an object");
    }
    return body ?? {};
  }

  function normaliseEmail(value) {
    if (typeof value !== "string" || value.trim() === "") {
      throw new AuthError(400, "validation_failed", "Signup requires a valid email");
    }
    const email = value.trim().toLowerCase();
    if (email.length > 255 || !EMAIL_RE.test(email)) {
      throw new AuthError(400, "validation_failed", "Unable to validate email address: invalid format");
    }
    return email;
  }

  async function signUp(request) {
    const body = jsonBody(request);
    const email = normaliseEmail(body.email);
    if (typeof body.password !== "string" || body.password === "") {
      throw new AuthError(422, "validation_failed", "Signup requires a valid password");
    }
    if (body.password.length < MIN_PASSWORD_LENGTH) {
      throw new AuthError(422, "weak_password", `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`, {
        weak_password: { reasons: ["length"] },
      });
    }
    if (Buffer.byteLength(body.password) > MAX_PASSWORD_LENGTH) {
      throw new AuthError(422, "validation_failed", `Password cannot be longer than ${MAX_PASSWORD_LENGTH} characters`);
    }
    const metadata = body.data && typeof body.data === "object" && !Array.isArray(body.data) ? body.data : {};
    if (Buffer.byteLength(JSON.stringify(metadata)) > MAX_METADATA_BYTES) {
      throw new AuthError(400, "validation_failed", `User metadata cannot be larger than ${MAX_METADATA_BYTES / 1024} KiB`);
    }
    if (store.findUserByEmail(email)) throw new AuthError(422, "user_already_exists", "User already registered");
    const passwordHash = await hashPassword(body.password, settings.scryptCost);
    // Re-check after the slow hash: another sign-up for the address may have finished meanwhile.
    if (store.findUserByEmail(email)) throw new AuthError(422, "user_already_exists", "User already registered");
    const confirmed = !settings.requireEmailConfirmation;
    const user = store.createUser({ email, passwordHash, metadata, confirmed });
    if (confirmed) {
      store.touchSignIn(user.id);
      return { status: 200, body: sessionRecord(store.findUserById(user.id), store.createSession(user.id)) };
    }
    // The e-mail stand-in: the link a confirmed address would be redirected to.
    const pending = sessionRecord(user, store.createSession(user.id, { confirmsEmail: true }));
    const fragment = new URLSearchParams({
      access_token: pending.access_token,
      expires_at: String(pending.expires_at),
      expires_in: String(pending.expires_in),
      refresh_token: pending.refresh_token,
      token_type: "bearer",
      type: "signup",
    });
    settings.confirmationLink(`talvo://email-confirmed#${fragment}`, email);
    return { status: 200, body: userRecord(user) };
  }

  async function passwordGrant(request) {
    const body = jsonBody(request);
    if (typeof body.email !== "string" || typeof body.password !== "string" || body.password === "") {
      throw new AuthError(400, "validation_failed", "missing email or phone");
    }
    const email = body.email.trim().toLowerCase();
    let user;
    const { ok, retryAfterMs } = await failuresByEmail.attempt(email, () => {
      user = store.findUserByEmail(email);
      return user ? verifyPassword(body.password, user.password_hash) : burnPasswordCheck(body.password, settings.scryptCost);
    });
    if (retryAfterMs) {
      const minutes = Math.ceil(retryAfterMs / 60_000);
      throw new AuthError(
        429,
        "over_request_rate_limit",
        `Too many failed sign-in attempts. Please try again in ${minutes} minute${minutes === 1 ? "" : "s"}.`,
      );
    }
    if (!ok) throw new AuthError(400, "invalid_credentials", "Invalid login credentials");
    if (!user.email_confirmed_at) throw new AuthError(400, "email_not_confirmed", "Email not confirmed");
    store.touchSignIn(user.id);
    return { status: 200, body: sessionRecord(store.findUserById(user.id), store.createSession(user.id)) };
  }

  function refreshGrant(request) {
    const body = jsonBody(request);
    if (typeof body.refresh_token !== "string" || body.refresh_token === "") {
      throw new AuthError(400, "validation_failed", "refresh_token required");
    }
    const hash = sha256(body.refresh_token);
    const row = store.findRefreshToken(hash);
    const session = row ? store.findSession(row.session_id) : undefined;
    if (!row || !session) throw new AuthError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    if (row.revoked_at !== null && now() - row.revoked_at > REFRESH_REUSE_MS) {
      // A rotated token that comes back later is a copy in other hands: end the session it belongs to.
      store.deleteSession(session.id);
      throw new AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    const user = store.findUserById(session.user_id);
    if (!user) throw new AuthError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    useSession(session);
    store.revokeRefreshToken(hash, now());
    return { status: 200, body: sessionRecord(store.findUserById(user.id), session) };
  }

  function logout(request) {
    const who = requireUser(request);
    const scope = request.url.searchParams.get("scope") ?? "global";
    if (scope === "local") store.deleteSession(who.session.id);
    else if (scope === "others") store.deleteUserSessions(who.user.id, who.session.id);
    else if (scope === "global") store.deleteUserSessions(who.user.id);
    else throw new AuthError(400, "validation_failed", "Unsupported logout scope");
    return { status: 204 };
  }

  async function route(request) {
    const path = request.url.pathname.slice("/auth/v1".length);
    const method = request.method;
    if (path === "/signup" && method === "POST") return signUp(request);
    if (path === "/token" && method === "POST") {
      const grant = request.url.searchParams.get("grant_type");
      if (grant === "password") return passwordGrant(request);
      if (grant === "refresh_token") return refreshGrant(request);
      throw new AuthError(400, "validation_failed", "unsupported_grant_type");
    }
    if (path === "/user" && method === "GET") return { status: 200, body: userRecord(requireUser(request).user) };
    if (path === "/logout" && method === "POST") return logout(request);
    if (path === "/health" && method === "GET") return { status: 200, body: { name: "talvo-account-server" } };
    throw new AuthError(404, "not_found", "Not Found");
  }

  return { route, resolveBearer, bearerOf };
}
