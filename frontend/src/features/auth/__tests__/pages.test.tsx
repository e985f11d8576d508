import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { useState } from "react";
import { installFakeBridge } from "../../../testing/fakeBridge";
import { createFakeSupabase, session } from "../../../testing/fakeSupabase";
import { AuthContext, type AuthContextValue } from "../../../lib/AuthContext";

const fake = vi.hoisted(() => ({ current: undefined as unknown as ReturnType<typeof import("../../../testing/fakeSupabase").createFakeSupabase> }));
vi.mock("../../../lib/supabase", () => ({
  get supabase() {
    return fake.current.client;
  },
}));

import AuthPage from "../AuthPage";
import SignInPage from "../SignInPage";
import AuthCallbackPage from "../AuthCallbackPage";
import EmailConfirmedPage from "../EmailConfirmedPage";
import ConnectionRequiredScreen from "../ConnectionRequiredScreen";

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderAt(path: string, element: React.ReactNode, auth?: Partial<AuthContextValue>) {
  const tree = (
    <MemoryRouter initialEntries={["/start", path]}>
      <Routes>
        <Route path={path} element={element} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>
  );
  return render(auth ? <AuthContext.Provider value={auth as AuthContextValue}>{tree}</AuthContext.Provider> : tree);
}

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  fake.current = createFakeSupabase();
});

describe("AuthPage", () => {
  function submit(email = "a@b.co", password = "secret") {
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
  }

  it.each([
    [true, "/"],
    [false, "/onboarding/complete"],
    [null, "/onboarding/complete"],
  ])("with a session already present skips the sign-in and routes by the flag %s", async (flag, target) => {
    fake.current.client.auth.getSession.mockResolvedValue({ data: { session: session() }, error: null });
    fake.current.table.mockResolvedValue({ data: { onboarding_completed: flag }, error: null });
    renderAt("/auth", <AuthPage />);
    submit();
    await flush();
    expect(fake.current.client.auth.signInWithPassword).not.toHaveBeenCalled();
    expect(fake.current.requests[0]).toMatchObject({ columns: "onboarding_completed", filters: [["id", "user-1"]], single: true });
    expect(screen.getByTestId("where")).toHaveTextContent(target);
  });

  it("signs in and goes to the app, or to the last onboarding step when the profile cannot be read", async () => {
    fake.current.client.auth.signInWithPassword.mockResolvedValue({ data: { user: { id: "u1" }, session: session("u1") }, error: null });
    fake.current.table.mockResolvedValue({ data: { onboarding_completed: true }, error: null });
    const first = renderAt("/auth", <AuthPage />);
    submit("me@example.com", "pw123456");
    await flush();
    expect(fake.current.client.auth.signInWithPassword).toHaveBeenCalledWith({ email: "me@example.com", password: "pw123456" });
    expect(screen.getByTestId("where")).toHaveTextContent("/");
    first.unmount();

    fake.current.table.mockResolvedValue({ data: null, error: { code: "PGRST116", message: "none" } });
    renderAt("/auth", <AuthPage />);
    submit();
    await flush();
    expect(screen.getByTestId("where")).toHaveTextContent("/onboarding/complete");
  });

  it.each([
    ["Failed to fetch", "Network connection issue. Please check your internet connection and try again."],
    ["NetworkError when attempting to fetch resource.", "Network connection issue. Please check your internet connection and try again."],
    ["Invalid login credentials", "Invalid email or password. Please try again."],
    ["Network request failed", "Network request failed"],
    ["Email not confirmed", "Email not confirmed"],
    ["", "Failed to sign in"],
  ])("shows the failure %j as %j and lets the user try again", async (message, shown) => {
    fake.current.client.auth.signInWithPassword.mockResolvedValue({ data: { user: null, session: null }, error: { message } });
    renderAt("/auth", <AuthPage />);
    submit();
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(screen.getByRole("button", { name: "Sign In" })).toBeEnabled();
  });

  it("goes back to the welcome step", () => {
    renderAt("/auth", <AuthPage />);
    fireEvent.click(screen.getByText("← Back"));
    expect(screen.getByTestId("where")).toHaveTextContent("/onboarding/welcome");
  });
});

describe("SignInPage", () => {
  it("validates before calling anything", async () => {
    const signIn = vi.fn();
    renderAt("/signin", <SignInPage />, { signIn });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "not-an-address" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await flush();
    expect(screen.getByText("Invalid email address")).toBeInTheDocument();
    expect(screen.getByText("Password is required")).toBeInTheDocument();
    expect(signIn).not.toHaveBeenCalled();
  });

  it("signs in and opens the settings, or shows the failure", async () => {
    const signIn = vi.fn().mockRejectedValueOnce(new Error("Invalid login credentials")).mockResolvedValueOnce(undefined);
    renderAt("/signin", <SignInPage />, { signIn });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.co" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Invalid login credentials");
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await flush();
    expect(signIn).toHaveBeenLastCalledWith("a@b.co", "pw");
    expect(screen.getByTestId("where")).toHaveTextContent("/settings");
  });

  it("points account creation at the onboarding flow", () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    renderAt("/signin", <SignInPage />, { signIn: vi.fn() });
    fireEvent.click(screen.getByText("Create account"));
    expect(alert).toHaveBeenCalledWith("Please use the onboarding flow to create a new account. This feature will be improved soon.");
    alert.mockRestore();
  });
});

describe("confirmation pages", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function Switcher({ page }: { page: React.ReactNode }) {
    const [shown, setShown] = useState(true);
    return (
      <>
        {shown && page}
        <button onClick={() => setShown(false)}>leave</button>
      </>
    );
  }

  it.each([
    ["EmailConfirmedPage", <EmailConfirmedPage key="page" />, true, 0],
    ["EmailConfirmedPage", <EmailConfirmedPage key="page" />, false, 1],
    ["AuthCallbackPage", <AuthCallbackPage key="page" />, true, 1],
    ["AuthCallbackPage", <AuthCallbackPage key="page" />, false, 1],
  ])("%s left early=%s hides the window %i time(s) after 3 s", async (_name, page, leave, hides) => {
    const bridge = installFakeBridge({ "plugin:window|hide": () => null });
    render(<Switcher page={page} />);
    expect(screen.getByText("Email Confirmed!")).toBeInTheDocument();
    if (leave) fireEvent.click(screen.getByText("leave"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2999);
    });
    expect(bridge.callsOf("plugin:window|hide")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(bridge.callsOf("plugin:window|hide")).toHaveLength(hides);
  });

  it("logs the callback address without its fragment", () => {
    installFakeBridge({ "plugin:window|hide": () => null });
    window.history.replaceState(null, "", "/auth/callback#access_token=AT-secret");
    const log = vi.spyOn(console, "log");
    render(<AuthCallbackPage />);
    expect(JSON.stringify(log.mock.calls)).not.toContain("AT-secret");
    expect(log).toHaveBeenCalledWith("URL:", `${window.location.origin}/auth/callback`);
    log.mockRestore();
    window.history.replaceState(null, "", "/");
  });
});

describe("ConnectionRequiredScreen", () => {
  it("retries on click and is disabled while retrying", () => {
    const onRetry = vi.fn();
    const { rerender } = render(<ConnectionRequiredScreen onRetry={onRetry} />);
    fireEvent.click(screen.getByRole("button", { name: "Retry Connection" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    rerender(<ConnectionRequiredScreen onRetry={onRetry} isRetrying />);
    expect(screen.getByRole("button", { name: "Retrying..." })).toBeDisabled();
  });
});
