import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { invoke } from "../../lib/bridge";
import { installFakeBridge } from "../../testing/fakeBridge";
import * as history from "../history";
import * as hotkey from "../hotkey";
import * as llm from "../llm";
import * as models from "../models";
import * as permissions from "../permissions";
import * as settings from "../settings";
import * as shell from "../shell";
import * as storage from "../storage";

const ROOT = join(import.meta.dirname, "..", "..", "..", "..");

/** Names of the commands the back end registers (`registry.add_sync("name", ...)`). */
function backendCommandNames(): Set<string> {
  const dir = join(ROOT, "backend", "src");
  const names = new Set<string>();
  for (const file of readdirSync(dir, { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".cpp"))) {
    for (const m of readFileSync(join(dir, file), "utf8").matchAll(/registry\.add_(?:sync|async)\(\s*"([^"]+)"/g)) names.add(m[1]);
  }
  return names;
}

/** Names of the shell's own commands: its table's entries, written out or built in a loop over actions. */
function shellCommandNames(): Set<string> {
  const text = readFileSync(join(ROOT, "shell", "src", "gtk.bridge.cpp"), "utf8");
  const names = new Set([...text.matchAll(/table\["(plugin:[^"]+)"\]/g)].map((m) => m[1]));
  for (const m of text.matchAll(/for \(const char\* name : \{([^}]*)\}\)\s*table\[std::string\("(plugin:[^"]+)"\) \+ name\]/g)) {
    for (const action of m[1].matchAll(/"([^"]+)"/g)) names.add(m[2] + action[1]);
  }
  return names;
}

/** Calls every function of the client modules once and answers the command names they sent. */
async function namesTheClientSends(modules: object[]): Promise<string[]> {
  const bridge = installFakeBridge();
  for (const module of modules) {
    for (const fn of Object.values(module)) {
      if (typeof fn === "function") await (fn as (...args: string[]) => Promise<unknown>)("x", "y").catch(() => undefined);
    }
  }
  return [...new Set(bridge.calls.map((c) => c.command))];
}

describe("the client", () => {
  it.each([
    ["the back end", [history, hotkey, llm, models, permissions, settings, storage], backendCommandNames],
    ["the shell", [shell], shellCommandNames],
  ])("sends only command names that %s registers", async (_owner, modules, registered) => {
    const sent = await namesTheClientSends(modules);
    const known = registered();
    expect(sent.length).toBeGreaterThan(5);
    expect(sent.filter((name) => !known.has(name))).toEqual([]);
  });

  it("does not compile a command or event name the maps do not know", async () => {
    const bridge = installFakeBridge({
      // @ts-expect-error a misspelled command
      get_hotkeys: () => "Alt+Space",
    });
    // Nor does the misspelling answer anything when it runs.
    await expect(invoke("get_hotkey")).rejects.toBe("Command get_hotkey not found");
    // @ts-expect-error an answer of the wrong type
    bridge.handle("get_hotkey", () => 42);
    // @ts-expect-error a misspelled event
    bridge.fire("hotkey-completed", null);
    // @ts-expect-error an argument name the back end does not read
    await expect(invoke("get_model_status", { model_id: "whisper-base" })).rejects.toBe("Command get_model_status not found");
  });
});
