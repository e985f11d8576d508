import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

// Installing the service must work on a machine that reaches only the package registry: no package
// may run an install script (a native build, or a download of a prebuilt binary from elsewhere).
test("no locked package runs a script when installed", () => {
  const lock = JSON.parse(readFileSync(join(import.meta.dirname, "..", "package-lock.json"), "utf8"));
  const scripted = Object.entries(lock.packages)
    .filter(([, entry]) => entry.hasInstallScript || entry.gypfile)
    .map(([path]) => path);
  assert.deepEqual(scripted, []);
});
