import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { createFakeSupabase, session } from "../testing/fakeSupabase";

const fake = vi.hoisted(() => ({ current: undefined as unknown as ReturnType<typeof import("../testing/fakeSupabase").createFakeSupabase> }));
vi.mock("./supabase", () => ({
  get supabase() {
    return fake.current.client;
  },
}));

import { AuthProvider, useAuth, type AuthContextValue } from "./AuthContext";

const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;

async function mounted() {
  const hook = renderHook(() => useAuth(), { wrapper });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return hook;
}

/** Runs an action to its end while fake time moves on; returns its error or null. */
async function outcome(action: () => Promise<void>, advanceMs: number): Promise<unknown> {
  let error: unknown = null;
  await act(async () => {
    const done = action().catch((e) => {
      error = e;
    });
    await vi.advanceTimersByTimeAsync(advanceMs);
    await done;
  });
  return error;
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.current = createFakeSupabase();
});
afterEach(() => vi.useRealTimers());

describe("AuthProvider", () => {
  it("refuses to be read outside its provider", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useAuth())).toThrow("useAuth must be used within AuthProvider");
    spy.mockRestore();
  });

  it("starts from the stored session and loads the profile", async () => {
    fake.current.client.auth.getSession.mockResolvedValue({ data: { session: session("u1", "a@b.co") }, error: null });
    fake.current.table.mockImplementation(async () => ({ data: { id: "u1", onboarding_completed: true }, error: null }));
    const { result } = await mounted();
    expect(result.current.isLoading).toBe(false);
    expect(result.current.isAuthenticated).toBe(true);
    expect(result.current.user?.email).toBe("a@b.co");
    expect(result.current.profile).toEqual({ id: "u1", onboarding_completed: true });
  });

  it("follows auth events and forgets the profile on sign-out", async () => {
    fake.current.table.mockImplementation(async () => ({ data: { id: "u1", first_name: "Ana" }, error: null }));
    const { result } = await mounted();
    expect(result.current.user).toBeNull();
    await act(async () => {
      fake.current.emitAuth("SIGNED_IN", session("u1"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.profile).toEqual({ id: "u1", first_name: "Ana" });
    await act(async () => {
      fake.current.emitAuth("SIGNED_OUT", null);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.user).toBeNull();
    expect(result.current.profile).toBeNull();
  });
});

describe("signIn", () => {
  it("passes the service's error on and logs no tokens", async () => {
    const log = vi.spyOn(console, "log");
    fake.current.client.auth.signInWithPassword.mockResolvedValue({
      data: { user: { id: "u1" }, session: { access_token: "AT-secret", refresh_token: "RT-secret" } },
      error: null,
    });
    const { result } = await mounted();
    expect(await outcome(() => result.current.signIn("a@b.co", "pw"), 0)).toBeNull();
    expect(JSON.stringify(log.mock.calls)).not.toMatch(/AT-secret|RT-secret/);

    fake.current.client.auth.signInWithPassword.mockResolvedValue({
      data: { user: null, session: null },
      error: new Error("Invalid login credentials"),
    });
    const error = await outcome(() => result.current.signIn("a@b.co", "bad"), 0);
    expect((error as Error).message).toBe("Invalid login credentials");
    expect(result.current.isLoading).toBe(false);
    log.mockRestore();
  });

  it.each([
    ["a session that appears within the extra second counts as success", true, null],
    ["no session after the extra second fails with the timeout", false, "SignIn timeout - checking auth state"],
  ])("after 5 s: %s", async (_name, sessionAppears, expected) => {
    fake.current.client.auth.signInWithPassword.mockImplementation(() => new Promise(() => undefined));
    const { result } = await mounted();
    fake.current.client.auth.getSession.mockResolvedValue({
      data: { session: sessionAppears ? session() : null },
      error: null,
    });
    const error = await outcome(() => result.current.signIn("a@b.co", "pw"), 6000);
    expect(error === null ? null : (error as Error).message).toBe(expected);
  });
});

describe("signUp", () => {
  it("sends the details as metadata with the callback address", async () => {
    fake.current.client.auth.signUp.mockResolvedValue({ data: { user: { id: "u" }, session: { access_token: "x" } }, error: null });
    const { result } = await mounted();
    expect(await outcome(() => result.current.signUp("a@b.co", "pw", { firstName: "Ana" }), 0)).toBeNull();
    expect(fake.current.client.auth.signUp).toHaveBeenCalledWith({
      email: "a@b.co",
      password: "pw",
      options: {
        data: { first_name: "Ana", last_name: "", occupation: "" },
        emailRedirectTo: "http://localhost:3000/auth/callback",
      },
    });
  });

  it("fails with the confirmation message when the account needs its e-mail confirmed", async () => {
    fake.current.client.auth.signUp.mockResolvedValue({ data: { user: { id: "u" }, session: null }, error: null });
    const { result } = await mounted();
    const error = await outcome(() => result.current.signUp("a@b.co", "pw"), 0);
    expect((error as Error).message).toBe("Please check your email to confirm your account before signing in.");
  });

  it("times out after 5 s with its own message", async () => {
    fake.current.client.auth.signUp.mockImplementation(() => new Promise(() => undefined));
    const { result } = await mounted();
    const error = await outcome(() => result.current.signUp("a@b.co", "pw"), 6000);
    expect((error as Error).message).toBe("SignUp timeout - checking auth state");
  });
});

describe("signOut and updateProfile", () => {
  it("announces a sign-out on the page and passes a failure on", async () => {
    const { result } = await mounted();
    const heard = vi.fn();
    window.addEventListener("auth-signed-out", heard);
    expect(await outcome(() => result.current.signOut(), 0)).toBeNull();
    expect(heard).toHaveBeenCalledTimes(1);
    fake.current.client.auth.signOut.mockResolvedValue({ error: new Error("network down") });
    expect(((await outcome(() => result.current.signOut(), 0)) as Error).message).toBe("network down");
    expect(heard).toHaveBeenCalledTimes(1);
    window.removeEventListener("auth-signed-out", heard);
  });

  it("refuses to update without a user and sends nothing", async () => {
    const { result } = await mounted();
    const error = await outcome(() => result.current.updateProfile({ first_name: "X" }), 0);
    expect((error as Error).message).toBe("No user logged in");
    expect(fake.current.requests.filter((r) => r.action === "update")).toHaveLength(0);
  });

  it("updates the user's own row and reloads the profile", async () => {
    fake.current.client.auth.getSession.mockResolvedValue({ data: { session: session("u1") }, error: null });
    let row: Record<string, unknown> = { id: "u1", onboarding_completed: false };
    fake.current.table.mockImplementation(async (req) => {
      if (req.action === "update") row = { ...row, ...req.values };
      return { data: req.action === "update" ? null : row, error: null };
    });
    const { result } = await mounted();
    expect(await outcome(() => result.current.updateProfile({ onboarding_completed: true }), 0)).toBeNull();
    const update = fake.current.requests.find((r) => r.action === "update");
    expect(update).toMatchObject({ table: "profiles", values: { onboarding_completed: true }, filters: [["id", "u1"]] });
    expect((result.current as AuthContextValue).profile).toMatchObject({ onboarding_completed: true });
  });
});
