#!/usr/bin/env node
// Runs the account stand-in on loopback.
//   TALVO_ACCOUNT_PORT           port (54321)
//   TALVO_ACCOUNT_DB             SQLite file (talvo-accounts.sqlite in the current folder)
//   TALVO_ACCOUNT_JWT_SECRET     token-signing secret, at least 32 characters (a fresh one each start when unset)
//   TALVO_ACCOUNT_JWT_EXPIRY     access-token lifetime in seconds (3600)
//   TALVO_ACCOUNT_ANON_KEY       when set, every request must carry it as its apikey
//   TALVO_ACCOUNT_REQUIRE_CONFIRMATION=1 or --require-email-confirmation
//                                sign-up waits for the e-mail link, which is printed instead of mailed
import { createAccountServer, generateSecret } from "./server.js";

const env = process.env;
let secret = env.TALVO_ACCOUNT_JWT_SECRET;
if (!secret) {
  secret = generateSecret();
  console.log("No TALVO_ACCOUNT_JWT_SECRET set: using a fresh secret; sessions end when the server stops.");
}

const requireEmailConfirmation =
  process.argv.includes("--require-email-confirmation") || /^(1|true|yes)$/i.test(env.TALVO_ACCOUNT_REQUIRE_CONFIRMATION ?? "");

let instance;
try {
  instance = createAccountServer({
    dbPath: env.TALVO_ACCOUNT_DB || "talvo-accounts.sqlite",
    jwtSecret: secret,
    jwtExpirySeconds: env.TALVO_ACCOUNT_JWT_EXPIRY ? Number(env.TALVO_ACCOUNT_JWT_EXPIRY) : 3600,
    anonKey: env.TALVO_ACCOUNT_ANON_KEY || undefined,
    requireEmailConfirmation,
    port: env.TALVO_ACCOUNT_PORT ? Number(env.TALVO_ACCOUNT_PORT) : 54321,
  });
  const url = await instance.listen();
  console.log(`Account server listening on ${url}${requireEmailConfirmation ? " (e-mail confirmation required)" : ""}`);
} catch (error) {
  console.error(`Account server could not start: ${error.message}`);
  process.exit(1);
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    instance.close().then(() => process.exit(0));
  });
}
