import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { backendStorageAdapter } from "./storageAdapter";
import type { CommandName } from "../api/contract";
import { closeWindow, restartProcess, writeClipboardText } from "../api/shell";
import { invoke, listen } from "./bridge";

const SESSION = JSON.stringify({
  access_token: "AT-secret",
  token_type: "bearer",
  expires_at: 1893456000,
  refresh_token: "RT-secret",
  user: { id: "user-1", email: "user@example.com" },
});

describe("backendStorageAdapter", () => {
  it.each([
    ["not JSON", "{access_token"],
    ["a list", "[null]"],
    ["null", "null"],
    ["without a refresh token", JSON.stringify({ ...JSON.parse(SESSION), refresh_token: undefined })],
    ["without a user", JSON.stringify({ ...JSON.parse(SESSION), user: null })],
    ["with a user without an id", JSON.stringify({ ...JSON.parse(SESSION), user: { email: "x@y.z" } })],
    ["with a text expiry", JSON.stringify({ ...JSON.parse(SESSION), expires_at: "soon" })],
  ])("drops a stored session %s with a warning that carries no token", async (_name, stored) => {
    const bridge = installFakeBridge();
    bridge.storage.set("sb-127-auth-token", stored);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await backendStorageAdapter.getItem("sb-127-auth-token")).toBeNull();
    expect(warn).toHaveBeenCalled();
    expect(JSON.stringify(warn.mock.calls)).not.toMatch(/AT-secret|RT-secret/);
    // Other keys are the client's own business and pass unchanged.
    bridge.storage.set("sb-127-auth-token-code-verifier", stored);
    expect(await backendStorageAdapter.getItem("sb-127-auth-token-code-verifier")).toBe(stored);
    warn.mockRestore();
  });

  it("goes through the storage commands", async () => {
    const bridge = installFakeBridge();
    await backendStorageAdapter.setItem("sb-127-auth-token", SESSION);
    expect(await backendStorageAdapter.getItem("sb-127-auth-token")).toBe(SESSION);
    await backendStorageAdapter.removeItem("sb-127-auth-token");
    expect(await backendStorageAdapter.getItem("sb-127-auth-token")).toBeNull();
    expect(bridge.calls.map((c) => c.command)).toEqual(["set_storage_item", "get_storage_item", "remove_storage_item", "get_storage_item"]);
  });

  it("reads a failed get as nothing, passes a failed set on, and ignores a failed removal", async () => {
    const fail = () => {
      throw new Error("disk full");
    };
    installFakeBridge({ get_storage_item: fail, set_storage_item: fail, remove_storage_item: fail });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(await backendStorageAdapter.getItem("k")).toBeNull();
    await expect(backendStorageAdapter.setItem("k", "v")).rejects.toThrow("disk full");
    await expect(backendStorageAdapter.removeItem("k")).resolves.toBeUndefined();
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      "[Storage] Failed to get item:",
      "[Storage] Failed to set item:",
      "[Storage] Failed to remove item:",
    ]);
    errors.mockRestore();
  });
});

describe("bridge", () => {
  it("rejects with a text when the page has no bridge", async () => {
    await expect(invoke("get_hotkey")).rejects.toBe("The application bridge is not available on this page");
  });

  it("names the shell commands as the shell expects", async () => {
    const bridge = installFakeBridge({
      "plugin:window|hide": () => null,
      "plugin:process|restart": () => null,
      "plugin:clipboard-manager|write_text": () => null,
    });
    await closeWindow();
    await restartProcess();
    await writeClipboardText("hello");
    expect(bridge.calls).toEqual([
      { command: "plugin:window|hide", args: {} },
      { command: "plugin:process|restart", args: {} },
      { command: "plugin:clipboard-manager|write_text", args: { text: "hello" } },
    ]);
  });

  it("passes a command's rejection text through and delivers events until unlistened", async () => {
    const bridge = installFakeBridge();
    await expect(invoke("no_such_command" as CommandName)).rejects.toBe("Command no_such_command not found");
    const seen: number[] = [];
    const stop = await listen("audio-level", (e) => seen.push(e.payload));
    bridge.fire("audio-level", 0.5);
    stop();
    bridge.fire("audio-level", 0.9);
    expect(seen).toEqual([0.5]);
  });
});
