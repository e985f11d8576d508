import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { createServer, type Server } from "node:net";
import { useLocation } from "react-router-dom";
import { installAppBackend } from "../testing/appBackend";
import { startAccountServer, type RunningAccountServer } from "../testing/accountServer";

// The account client, context and App are real; the pages of other features are stand-ins.
vi.mock("../components/effects/AuroraBackground", () => ({ default: () => null }));
vi.mock("../features/home/HomePage", () => ({ default: () => <div data-testid="home" /> }));
vi.mock("../features/indicators/HotkeyOverlay", () => ({ default: () => null }));
vi.mock("../features/permissions/PermissionSetupModal", () => ({ default: () => null }));
const signUpAs = { email: "" };
/** The onboarding stand-in: signs up through the account context of the page it is part of. */
function mockOnboarding() {
  vi.doMock("../features/onboarding/Onboarding", async () => {
    const { useAuth } = await import("../lib/AuthContext");
    return {
      default: function Onboarding() {
        const { signUp } = useAuth();
        return (
          <div>
            <div data-testid="onboarding">{useLocation().pathname}</div>
            <button onClick={() => void signUp(signUpAs.email, "secret-pass").catch(() => undefined)}>sign up</button>
          </div>
        );
      },
    };
  });
}

const SESSION_KEY = "sb-127-auth-token";
const WAIT = { timeout: 8000 };

const PENDING_KEY = "talvo_pending_signup";

/** A fresh page load: new modules, so a new account client that reads the stored session. */
async function loadPage(url: string) {
  vi.resetModules();
  mockOnboarding();
  vi.stubEnv("VITE_SUPABASE_URL", url);
  const { default: App } = await import("./App");
  const { supabase } = await import("../lib/supabase");
  const view = render(<App />);
  return { supabase, view };
}

let server: RunningAccountServer;
beforeAll(async () => {
  server = await startAccountServer();
});
afterAll(() => server?.stop());
afterEach(() => {
  vi.unstubAllEnvs();
  window.history.replaceState(null, "", "/");
});

describe("against the local account service", () => {
  it("signs a new user up, keeps the session across a restart and signs out to onboarding", async () => {
    const bridge = installAppBackend();
    const first = await loadPage(server.url);
    await waitFor(() => expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome"), WAIT);

    const email = `new-${Date.now()}@example.com`;
    const { data, error } = await first.supabase.auth.signUp({ email, password: "secret-pass", options: { data: { first_name: "Ana" } } });
    expect(error).toBeNull();
    expect(data.session).not.toBeNull();
    await waitFor(() => expect(bridge.storage.has(SESSION_KEY)).toBe(true), WAIT);
    expect(bridge.storage.get(SESSION_KEY)).toContain(email);
    // A new account has not finished onboarding: it stays in the onboarding pages.
    await new Promise((r) => setTimeout(r, 300));
    expect(screen.getByTestId("onboarding")).toBeInTheDocument();

    const done = await first.supabase.from("profiles").update({ onboarding_completed: true }).eq("id", data.user!.id);
    expect(done.error).toBeNull();
    act(() => {
      window.dispatchEvent(new Event("onboarding-completed"));
    });
    // The window leaves the onboarding pages by itself once the profile says onboarding is done.
    await waitFor(() => expect(screen.getByTestId("home")).toBeInTheDocument(), WAIT);
    first.view.unmount();

    const second = await loadPage(server.url);
    await waitFor(() => expect(screen.getByTestId("home")).toBeInTheDocument(), WAIT);
    const stored = await second.supabase.auth.getSession();
    expect(stored.data.session?.user.email).toBe(email);

    await act(async () => {
      await second.supabase.auth.signOut();
    });
    await waitFor(() => expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome"), WAIT);
    expect(bridge.storage.has(SESSION_KEY)).toBe(false);
    second.view.unmount();
  }, 30000);

  it("forgets an awaited confirmation on sign-in and on sign-out", async () => {
    const bridge = installAppBackend();
    const page = await loadPage(server.url);
    await waitFor(() => expect(screen.getByTestId("onboarding")).toBeInTheDocument(), WAIT);
    const email = `waiting-${Date.now()}@example.com`;
    const created = await page.supabase.auth.signUp({ email, password: "secret-pass" });
    expect(created.error).toBeNull();
    await act(async () => {
      await page.supabase.auth.signOut();
    });
    await waitFor(() => expect(bridge.storage.has(SESSION_KEY)).toBe(false), WAIT);

    bridge.storage.set(PENDING_KEY, "someone@example.com");
    await act(async () => {
      await page.supabase.auth.signInWithPassword({ email, password: "secret-pass" });
    });
    await waitFor(() => expect(bridge.storage.has(PENDING_KEY)).toBe(false), WAIT);

    bridge.storage.set(PENDING_KEY, "someone@example.com");
    await act(async () => {
      await page.supabase.auth.signOut();
    });
    await waitFor(() => expect(bridge.storage.has(PENDING_KEY)).toBe(false), WAIT);
    page.view.unmount();
  }, 30000);

  const stored = { access_token: "AT", token_type: "bearer", expires_in: 3600, expires_at: 4102444800, refresh_token: "RT", user: { id: "u-1" } };
  it.each([
    ["a list", "[null]"],
    ["a session without a user", JSON.stringify({ ...stored, user: null })],
    ["a session whose user has no id", JSON.stringify({ ...stored, user: { email: "a@b.co" } })],
    ["a session with a text expiry", JSON.stringify({ ...stored, expires_at: "later" })],
  ])("starts signed out from %s stored as the session", async (_name, text) => {
    const bridge = installAppBackend();
    bridge.storage.set(SESSION_KEY, text);
    const warnings = vi.spyOn(console, "warn");
    const page = await loadPage(server.url);
    await waitFor(() => expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome"), WAIT);
    expect(warnings.mock.calls.some((c) => String(c[0]).startsWith(`[Storage] Dropping the stored "${SESSION_KEY}"`))).toBe(true);
    warnings.mockRestore();
    page.view.unmount();
  });

  it("starts signed out when the stored session cannot be read", async () => {
    const bridge = installAppBackend();
    bridge.handle("get_storage_item", () => {
      throw new Error("Failed to read storage item");
    });
    const errors = vi.spyOn(console, "error");
    const page = await loadPage(server.url);
    await waitFor(() => expect(screen.getByTestId("onboarding")).toHaveTextContent("/onboarding/welcome"), WAIT);
    expect(errors.mock.calls.some((c) => c[0] === "[Storage] Failed to get item:")).toBe(true);
    errors.mockRestore();
    page.view.unmount();
  });
});

describe("e-mail confirmation by deep link while nobody is signed in", () => {
  let confirming: RunningAccountServer;
  beforeAll(async () => {
    confirming = await startAccountServer(["--require-email-confirmation"]);
  });
  afterAll(() => confirming?.stop());

  /** The confirmation link that the account service sent for `email`. */
  const confirmationLink = (email: string) =>
    waitFor(() => {
      const line = confirming.output.find((l) => l.includes(email) && l.includes("talvo://email-confirmed#"));
      expect(line).toBeDefined();
      return line!.slice(line!.indexOf("talvo://"));
    }, WAIT);

  /** A sign-up that this window did not start (another program, a web page, another machine). */
  async function signUpElsewhere(email: string) {
    const res = await fetch(`${confirming.url}/auth/v1/signup`, {
      method: "POST",
      headers: { apikey: "talvo-local-anon-key", "content-type": "application/json" },
      body: JSON.stringify({ email, password: "secret-pass" }),
    });
    expect(res.status).toBe(200);
    return confirmationLink(email);
  }

  async function signedOutPage() {
    const bridge = installAppBackend();
    const page = await loadPage(confirming.url);
    await waitFor(() => expect(screen.getByTestId("onboarding")).toBeInTheDocument(), WAIT);
    return { bridge, page };
  }

  it("signs in without asking from the link that confirms this window's own sign-up", async () => {
    const { bridge, page } = await signedOutPage();
    signUpAs.email = `confirm-${Date.now()}@example.com`;
    fireEvent.click(screen.getByText("sign up"));
    await waitFor(() => expect(bridge.storage.get(PENDING_KEY)).toBe(signUpAs.email), WAIT);
    const link = await confirmationLink(signUpAs.email);
    const logs = vi.spyOn(console, "log");
    act(() => bridge.fire("deep-link-email-confirmed", link));
    await waitFor(() => expect(bridge.storage.get(SESSION_KEY) ?? "").toContain(signUpAs.email), WAIT);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect((await page.supabase.auth.getSession()).data.session?.user.email).toBe(signUpAs.email);
    await waitFor(() => expect(bridge.storage.has(PENDING_KEY)).toBe(false), WAIT);
    const fragment = link.slice(link.indexOf("#") + 1);
    expect(JSON.stringify(logs.mock.calls)).not.toContain(new URLSearchParams(fragment).get("access_token"));
    logs.mockRestore();
    page.view.unmount();
  }, 30000);

  it.each([
    ["nobody here signed up", null],
    ["this window awaits another address", "someone-else@example.com"],
  ])("asks first, with Cancel focused, when %s; Cancel signs nobody in", async (_case, pending) => {
    const { bridge, page } = await signedOutPage();
    if (pending) bridge.storage.set(PENDING_KEY, pending);
    const email = `stranger-${Date.now()}@example.com`;
    const link = await signUpElsewhere(email);
    act(() => bridge.fire("deep-link-email-confirmed", link));
    const dialog = await screen.findByRole("alertdialog", {}, WAIT);
    expect(dialog).toHaveTextContent(`Sign in as ${email}?`);
    expect(dialog).not.toHaveTextContent("instead");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    await new Promise((r) => setTimeout(r, 300));
    expect((await page.supabase.auth.getSession()).data.session).toBeNull();
    expect(bridge.storage.has(SESSION_KEY)).toBe(false);
    expect(bridge.storage.get(PENDING_KEY) ?? null).toBe(pending);
    page.view.unmount();
  }, 30000);

  it("signs in from a link nobody here asked for once the user agrees", async () => {
    const { bridge, page } = await signedOutPage();
    const email = `agreed-${Date.now()}@example.com`;
    const link = await signUpElsewhere(email);
    act(() => bridge.fire("deep-link-email-confirmed", link));
    fireEvent.click(await screen.findByRole("button", { name: "Sign in" }, WAIT));
    await waitFor(() => expect(bridge.storage.get(SESSION_KEY) ?? "").toContain(email), WAIT);
    expect((await page.supabase.auth.getSession()).data.session?.user.email).toBe(email);
    page.view.unmount();
  }, 30000);
});

describe("a confirmation link while someone is signed in", () => {
  /** An account made outside the page, with the tokens a link for it would carry. */
  async function otherAccount(prefix: string) {
    const email = `${prefix}-${Date.now()}@example.com`;
    const res = await fetch(`${server.url}/auth/v1/signup`, {
      method: "POST",
      headers: { apikey: "talvo-local-anon-key", "content-type": "application/json" },
      body: JSON.stringify({ email, password: "secret-pass" }),
    });
    const body = await res.json();
    const link = `talvo://email-confirmed#access_token=${body.access_token}&refresh_token=${body.refresh_token}&type=signup`;
    return { email, link, accessToken: body.access_token as string };
  }

  async function signedInPage() {
    const bridge = installAppBackend();
    const page = await loadPage(server.url);
    await waitFor(() => expect(screen.getByTestId("onboarding")).toBeInTheDocument(), WAIT);
    const email = `current-${Date.now()}@example.com`;
    const { error } = await page.supabase.auth.signUp({ email, password: "secret-pass" });
    expect(error).toBeNull();
    await waitFor(() => expect(bridge.storage.get(SESSION_KEY) ?? "").toContain(email), WAIT);
    return { bridge, page, email };
  }

  const signedInEmail = async (page: Awaited<ReturnType<typeof loadPage>>) => (await page.supabase.auth.getSession()).data.session?.user.email;

  it("asks before switching to another account, with Cancel as the default, and keeps the account on Cancel", async () => {
    const { bridge, page, email } = await signedInPage();
    const other = await otherAccount("other");
    act(() => bridge.fire("deep-link-email-confirmed", other.link));
    const dialog = await screen.findByRole("alertdialog", {}, WAIT);
    expect(dialog).toHaveTextContent(`Sign in as ${other.email} instead?`);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    await new Promise((r) => setTimeout(r, 300));
    expect(await signedInEmail(page)).toBe(email);
    expect(bridge.storage.get(SESSION_KEY)).toContain(email);
    page.view.unmount();
  }, 30000);

  it("switches when the user chooses to sign in as the link's account", async () => {
    const { bridge, page } = await signedInPage();
    const other = await otherAccount("chosen");
    act(() => bridge.fire("deep-link-email-confirmed", other.link));
    fireEvent.click(await screen.findByRole("button", { name: "Sign in" }, WAIT));
    await waitFor(() => expect(bridge.storage.get(SESSION_KEY) ?? "").toContain(other.email), WAIT);
    expect(await signedInEmail(page)).toBe(other.email);
    page.view.unmount();
  }, 30000);

  it("signs in from a link for the signed-in account without asking", async () => {
    const { bridge, page, email } = await signedInPage();
    const fresh = await fetch(`${server.url}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { apikey: "talvo-local-anon-key", "content-type": "application/json" },
      body: JSON.stringify({ email, password: "secret-pass" }),
    }).then((r) => r.json());
    act(() => bridge.fire("deep-link-email-confirmed", `talvo://email-confirmed#access_token=${fresh.access_token}&refresh_token=${fresh.refresh_token}`));
    await waitFor(() => expect(bridge.storage.get(SESSION_KEY) ?? "").toContain(fresh.access_token), WAIT);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(await signedInEmail(page)).toBe(email);
    page.view.unmount();
  }, 30000);
});

describe("an account service that does not answer", () => {
  let silent: Server;
  let url: string;
  beforeAll(async () => {
    silent = createServer(() => undefined);
    await new Promise<void>((r) => silent.listen(0, "127.0.0.1", () => r()));
    const address = silent.address();
    url = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  });
  afterAll(() => {
    silent.close();
  });

  it("shows the connection screen, and its retry checks again", async () => {
    installAppBackend();
    const page = await loadPage(url);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText("Connection Required")).toBeInTheDocument(), WAIT);
    fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("button", { name: "Retry Connection" })).toBeEnabled(), WAIT);
    page.view.unmount();
  }, 20000);
});
