// Accounts, sessions, refresh tokens and profile rows in one SQLite file. SQLite runs as WebAssembly
// with plain file access, so installing the service compiles nothing and fetches no prebuilt binary.
import sqlite from "node-sqlite3-wasm";
import { randomUUID } from "node:crypto";
import { chmodSync, mkdirSync, rmdirSync, statSync } from "node:fs";
import { dirname } from "node:path";

const { Database } = sqlite;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  user_metadata TEXT NOT NULL DEFAULT '{}',
  email_confirmed_at TEXT,
  last_sign_in_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  -- A session handed out in a confirmation link; its first use confirms the address.
  confirms_email INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  revoked_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  onboarding_completed INTEGER,
  onboarding_completed_at TEXT,
  first_name TEXT,
  last_name TEXT,
  occupation TEXT
);
`;

export const PROFILE_COLUMNS = ["id", "onboarding_completed", "onboarding_completed_at", "first_name", "last_name", "occupation"];

function profileFromRow(row) {
  return {
    ...row,
    onboarding_completed: row.onboarding_completed === null ? null : row.onboarding_completed === 1,
  };
}

export class AccountStore {
  constructor(path) {
    if (path !== ":memory:") {
      preparePrivateFile(path);
      clearStaleLock(path);
    }
    this.db = new Database(path);
    this.db.exec("PRAGMA foreign_keys = ON");
    this.db.exec(SCHEMA);
  }

  close() {
    this.db.close();
  }

  transaction(work) {
    this.db.exec("BEGIN");
    try {
      work();
      this.db.exec("COMMIT");
    } catch (error) {
      if (this.db.inTransaction) this.db.exec("ROLLBACK");
      throw error;
    }
  }

  findUserByEmail(email) {
    return this.db.get("SELECT * FROM users WHERE email = ?", [email]);
  }

  findUserById(id) {
    return this.db.get("SELECT * FROM users WHERE id = ?", [id]);
  }

  /** Creates the account and its profile row (from the sign-up metadata) in one transaction. */
  createUser({ email, passwordHash, metadata, confirmed }) {
    const now = new Date().toISOString();
    const id = randomUUID();
    const text = (v) => (typeof v === "string" ? v : null);
    this.transaction(() => {
      this.db.run(
        "INSERT INTO users (id, email, password_hash, user_metadata, email_confirmed_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        [id, email, passwordHash, JSON.stringify(metadata), confirmed ? now : null, now, now],
      );
      this.db.run("INSERT INTO profiles (id, onboarding_completed, first_name, last_name, occupation) VALUES (?, 0, ?, ?, ?)", [
        id,
        text(metadata.first_name),
        text(metadata.last_name),
        text(metadata.occupation),
      ]);
    });
    return this.findUserById(id);
  }

  confirmEmail(userId) {
    const now = new Date().toISOString();
    this.db.run("UPDATE users SET email_confirmed_at = COALESCE(email_confirmed_at, ?), updated_at = ? WHERE id = ?", [now, now, userId]);
  }

  touchSignIn(userId) {
    const now = new Date().toISOString();
    this.db.run("UPDATE users SET last_sign_in_at = ?, updated_at = ? WHERE id = ?", [now, now, userId]);
  }

  createSession(userId, { confirmsEmail = false } = {}) {
    const id = randomUUID();
    this.db.run("INSERT INTO sessions (id, user_id, confirms_email, created_at) VALUES (?, ?, ?, ?)", [
      id,
      userId,
      confirmsEmail ? 1 : 0,
      new Date().toISOString(),
    ]);
    return this.db.get("SELECT * FROM sessions WHERE id = ?", [id]);
  }

  findSession(id) {
    return this.db.get("SELECT * FROM sessions WHERE id = ?", [id]);
  }

  clearSessionConfirmation(id) {
    this.db.run("UPDATE sessions SET confirms_email = 0 WHERE id = ?", [id]);
  }

  deleteSession(id) {
    this.db.run("DELETE FROM sessions WHERE id = ?", [id]);
  }

  deleteUserSessions(userId, exceptSessionId = null) {
    this.db.run("DELETE FROM sessions WHERE user_id = ? AND id IS NOT ?", [userId, exceptSessionId]);
  }

  addRefreshToken(tokenHash, sessionId, nowMs) {
    this.db.run("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)", [tokenHash, sessionId, nowMs]);
  }

  findRefreshToken(tokenHash) {
    return this.db.get("SELECT * FROM refresh_tokens WHERE token_hash = ?", [tokenHash]);
  }

  revokeRefreshToken(tokenHash, nowMs) {
    this.db.run("UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL", [nowMs, tokenHash]);
  }

  /** Profile rows visible to a caller: a signed-in user sees only their own row, anyone else none. */
  selectProfiles(viewerId, filters, limit) {
    assertColumns(filters.map(([c]) => c));
    if (!viewerId) return [];
    const where = ["id = ?"];
    const params = [viewerId];
    for (const [column, value] of filters) {
      where.push(`${column} = ?`);
      params.push(column === "onboarding_completed" ? booleanParam(value) : value);
    }
    let sql = `SELECT ${PROFILE_COLUMNS.join(", ")} FROM profiles WHERE ${where.join(" AND ")}`;
    if (limit !== undefined) {
      sql += " LIMIT ?";
      params.push(limit);
    }
    return this.db.all(sql, params).map(profileFromRow);
  }

  /** Updates the caller's own row (when it matches the filters); returns the updated rows. */
  updateProfiles(viewerId, filters, values) {
    const rows = this.selectProfiles(viewerId, filters);
    if (rows.length === 0) return [];
    const columns = Object.keys(values);
    assertColumns(columns);
    if (columns.length > 0) {
      const params = columns.map((c) => (c === "onboarding_completed" ? booleanParam(values[c]) : values[c]));
      this.db.run(`UPDATE profiles SET ${columns.map((c) => `${c} = ?`).join(", ")} WHERE id = ?`, [...params, viewerId]);
    }
    return this.selectProfiles(viewerId, []);
  }
}

/**
 * The file holds password hashes and sessions: only its owner may read it. A folder made here is
 * private too (an existing one is the caller's choice); a file left readable by others is tightened.
 */
function preparePrivateFile(path) {
  mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  try {
    chmodSync(path, 0o600);
  } catch (error) {
    if (error.code !== "ENOENT") throw error;
  }
}

// SQLite's file lock here is a folder next to the file, held for the length of one statement. A
// process that died inside a statement leaves it behind, and every later statement would then fail
// as "database is locked"; a lock older than any statement can take is removed.
const STALE_LOCK_MS = 60_000;
function clearStaleLock(path) {
  const lock = `${path}.lock`;
  try {
    if (Date.now() - statSync(lock).mtimeMs > STALE_LOCK_MS) rmdirSync(lock);
  } catch (error) {
    if (error.code !== "ENOENT") throw error;
  }
}

// Column names end up in SQL text, so only the table's own names may pass.
function assertColumns(columns) {
  for (const c of columns) if (!PROFILE_COLUMNS.includes(c)) throw new Error(`unknown profiles column ${c}`);
}

function booleanParam(value) {
  if (value === null) return null;
  return value === true || value === "true" ? 1 : 0;
}
