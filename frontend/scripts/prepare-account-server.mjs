// The account tests run the local account stand-in; install its packages once when they are missing.
import { existsSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

const dir = join(import.meta.dirname, "..", "..", "tools", "account-server");
if (existsSync(join(dir, "package.json")) && !existsSync(join(dir, "node_modules", "node-sqlite3-wasm"))) {
  execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--loglevel=error"], { cwd: dir, stdio: "inherit" });
}
