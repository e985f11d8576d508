import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import type { ReactNode } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import Onboarding from "../Onboarding";
import { OnboardingProvider, completionUpdate, useOnboarding } from "../OnboardingContext";
import { loadPage, reloadPage } from "../../../utils/page";

const world = vi.hoisted(() => ({
  auth: {
    user: null as null | { id: string; email?: string },
    profile: null as null | { onboarding_completed: boolean | null },
    signIn: vi.fn(),
    signUp: vi.fn(),
    updateProfile: vi.fn(),
  },
  session: null as null | { user: { id: string } },
  profileRow: null as null | Record<string, unknown>,
  profileUpdates: [] as Array<Record<string, unknown>>,
}));

vi.mock("../../../lib/AuthContext", () => ({ useAuth: () => world.auth }));
vi.mock("../../../utils/page", () => ({ loadPage: vi.fn(), reloadPage: vi.fn() }));
vi.mock("../../../lib/supabase", () => ({
  supabase: {
    auth: { getSession: async () => ({ data: { session: world.session }, error: null }) },
    from: () => ({
      select: () => ({
        eq: () => ({
          single: async () =>
            world.profileRow
              ? { data: world.profileRow, error: null }
              : { data: null, error: { code: "PGRST116", message: "no rows" } },
        }),
      }),
      update: (columns: Record<string, unknown>) => ({
        eq: async () => {
          world.profileUpdates.push(columns);
          return { error: null };
        },
      }),
    }),
  },
}));

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  world.auth = {
    user: null,
    profile: null,
    signIn: vi.fn().mockResolvedValue(undefined),
    signUp: vi.fn().mockResolvedValue(undefined),
    updateProfile: vi.fn().mockResolvedValue(undefined),
  };
  world.session = { user: { id: "u1" } };
  world.profileRow = null;
  world.profileUpdates = [];
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.mocked(loadPage).mockClear();
  vi.mocked(reloadPage).mockClear();
});

function renderFlow(path = "/onboarding/welcome") {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/onboarding/*" element={<Onboarding />} />
        <Route path="/auth" element={<div>auth page</div>} />
        <Route path="/" element={<div>home page</div>} />
      </Routes>
    </MemoryRouter>,
  );
}

const progress = () => screen.getByTestId("onboarding-progress").style.width;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

function fillSignUp(overrides: Record<string, string> = {}) {
  const values: Record<string, string> = {
    "First Name": "Ada",
    "Last Name": "Lovelace",
    Occupation: "Engineer",
    Email: "ada@example.com",
    Password: "Secret123",
    "Confirm Password": "Secret123",
    ...overrides,
  };
  for (const [label, value] of Object.entries(values)) type(label, value);
}

async function toAccountStep() {
  renderFlow();
  fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
  await screen.findByText("Create your account");
}

describe("OnboardingContext", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <OnboardingProvider>{children}</OnboardingProvider>;

  it.each([
    [7, 2],
    [-1, 0],
    [1, 1],
  ])("goToStep(%s) sets step %s", (step, expected) => {
    const { result } = renderHook(() => useOnboarding(), { wrapper });
    act(() => result.current.goToStep(step));
    expect(result.current.currentStep).toBe(expected);
  });

  it("keeps personal details that an update leaves out", () => {
    const { result } = renderHook(() => useOnboarding(), { wrapper });
    act(() => result.current.updatePersonalInfo({ firstName: "Ada", occupation: "Engineer" }));
    act(() => result.current.updatePersonalInfo({ lastName: "Lovelace" }));
    expect([result.current.firstName, result.current.lastName, result.current.occupation]).toEqual(["Ada", "Lovelace", "Engineer"]);
  });

  it("refuses to be used outside its provider", () => {
    expect(() => renderHook(() => useOnboarding())).toThrow("useOnboarding must be used within OnboardingProvider");
  });

  it.each([
    [{ firstName: "", lastName: "", occupation: "" }, ["onboarding_completed", "onboarding_completed_at"]],
    [{ firstName: "Ada", lastName: "", occupation: "Engineer" }, ["onboarding_completed", "onboarding_completed_at", "first_name", "occupation"]],
  ])("the completion update for %j has %j", (info, keys) => {
    const update = completionUpdate(info, new Date("2026-01-02T03:04:05Z"));
    expect(Object.keys(update)).toEqual(keys);
    expect(update.onboarding_completed_at).toBe("2026-01-02T03:04:05.000Z");
  });
});

describe("WelcomeStep", () => {
  it("sends a new user to the account step with the bar at two thirds", async () => {
    renderFlow("/onboarding/");
    await screen.findByText("Welcome to Talvo");
    expect(progress()).toMatch(/^33\.33/);
    fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
    await screen.findByText("Create your account");
    expect(progress()).toMatch(/^66\.66/);
  });

  it("sends a signed-in user who is not onboarded straight to completion", async () => {
    world.auth.user = { id: "u1" };
    world.auth.profile = { onboarding_completed: false };
    renderFlow();
    fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
    await screen.findByText("You're all set!");
    expect(progress()).toBe("100%");
  });

  it("reloads at the start page for an onboarded user", () => {
    world.auth.user = { id: "u1" };
    world.auth.profile = { onboarding_completed: true };
    renderFlow();
    fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
    expect(loadPage).toHaveBeenCalledWith("/");
  });

  it("leaves for the sign-in page", () => {
    renderFlow();
    fireEvent.click(screen.getByRole("button", { name: /Sign In/ }));
    expect(screen.getByText("auth page")).toBeInTheDocument();
  });
});

describe("CreateAccountStep validation", () => {
  it.each<[string, Record<string, string>, string, string]>([
    ["lower-case password", { Password: "abcdefgh", "Confirm Password": "abcdefgh" }, "Password", "Password must contain an uppercase letter"],
    ["password without a digit", { Password: "abcdefgH", "Confirm Password": "abcdefgH" }, "Password", "Password must contain a number"],
    ["short password", { Password: "Ab1x", "Confirm Password": "Ab1x" }, "Password", "Password must be at least 8 characters"],
    ["different confirmation", { "Confirm Password": "Secret124" }, "Confirm Password", "Passwords don't match"],
    ["bad e-mail", { Email: "ada-at-example" }, "Email", "Invalid email address"],
    ["missing first name", { "First Name": "" }, "First Name", "First name is required"],
    ["missing last name", { "Last Name": "" }, "Last Name", "Last name is required"],
    ["missing occupation", { Occupation: "" }, "Occupation", "Occupation is required"],
  ])("%s", async (_name, overrides, field, message) => {
    await toAccountStep();
    fillSignUp(overrides);
    await submit("Create Account");
    const input = screen.getByLabelText(field);
    expect(input).toHaveClass("onboarding-input-error");
    expect(input.parentElement).toHaveTextContent(message);
    expect(document.querySelectorAll(".onboarding-error-message")).toHaveLength(1);
    expect(world.auth.signUp).not.toHaveBeenCalled();
  });

  it("asks only for e-mail and password when signing in", async () => {
    await toAccountStep();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByText("Welcome back")).toBeInTheDocument();
    expect(screen.queryByLabelText("First Name")).toBeNull();
    type("Email", "ada@example.com");
    await submit("Sign In");
    expect(screen.getByText("Password is required")).toBeInTheDocument();
    expect(world.auth.signIn).not.toHaveBeenCalled();
  });
});

describe("CreateAccountStep submission", () => {
  it("signs up with the details and moves to completion", async () => {
    await toAccountStep();
    fillSignUp();
    await submit("Create Account");
    expect(world.auth.signUp).toHaveBeenCalledWith("ada@example.com", "Secret123", {
      firstName: "Ada",
      lastName: "Lovelace",
      occupation: "Engineer",
    });
    await screen.findByText("You're all set!");
    await waitFor(() => expect(world.auth.updateProfile).toHaveBeenCalled());
    expect(world.auth.updateProfile.mock.calls[0][0]).toMatchObject({
      onboarding_completed: true,
      first_name: "Ada",
      last_name: "Lovelace",
      occupation: "Engineer",
    });
  });

  it.each<[string, unknown, string]>([
    ["a network failure", new Error("Failed to fetch"), "Cannot connect to authentication service."],
    ["a confirmation requirement", new Error("Please check your email to confirm your account before signing in."), "Please check your email to confirm your account before signing in."],
    ["an error without a message", new Error(""), "Failed to create account"],
  ])("shows %s and stays", async (_name, failure, shown) => {
    world.auth.signUp.mockRejectedValue(failure);
    await toAccountStep();
    fillSignUp();
    await submit("Create Account");
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(screen.getByText("Create your account")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("marks an existing profile onboarded on sign-in and reloads at the start page", async () => {
    world.profileRow = { id: "u1", onboarding_completed: false };
    await toAccountStep();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    type("Email", "ada@example.com");
    type("Password", "anything");
    await submit("Sign In");
    expect(world.auth.signIn).toHaveBeenCalledWith("ada@example.com", "anything");
    expect(world.profileUpdates).toHaveLength(1);
    expect(world.profileUpdates[0]).toMatchObject({ onboarding_completed: true });
    expect(loadPage).toHaveBeenCalledWith("/");
  });

  it("goes to completion after a sign-in without a profile row", async () => {
    await toAccountStep();
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    type("Email", "ada@example.com");
    type("Password", "anything");
    await submit("Sign In");
    await screen.findByText("You're all set!");
    expect(loadPage).not.toHaveBeenCalled();
  });

  it("goes back to the welcome step", async () => {
    await toAccountStep();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByText("Welcome to Talvo");
    expect(progress()).toMatch(/^33\.33/);
  });
});

describe("CompleteStep", () => {
  it("completes, announces it to the page and goes home 2 s later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const announced = vi.fn();
    window.addEventListener("onboarding-completed", announced);
    renderFlow("/onboarding/complete");
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(world.auth.updateProfile).toHaveBeenCalledTimes(1);
    expect(Object.keys(world.auth.updateProfile.mock.calls[0][0])).toEqual(["onboarding_completed", "onboarding_completed_at"]);
    expect(announced).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Setting up your account...")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(1999));
    expect(screen.queryByText("home page")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText("home page")).toBeInTheDocument();
    window.removeEventListener("onboarding-completed", announced);
  });

  it("gives up on a profile update after 5 s and offers a retry", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    world.auth.updateProfile.mockReturnValue(new Promise(() => {}));
    const announced = vi.fn();
    window.addEventListener("onboarding-completed", announced);
    renderFlow("/onboarding/complete");
    await act(async () => vi.advanceTimersByTimeAsync(4999));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Error: Could not complete onboarding. Please check your internet connection.",
    );
    expect(screen.getByText("There was an error completing setup. Redirecting anyway...")).toBeInTheDocument();
    expect(announced).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(reloadPage).toHaveBeenCalled();
    window.removeEventListener("onboarding-completed", announced);
  });

  it("fails without a session", async () => {
    world.session = null;
    renderFlow("/onboarding/complete");
    expect(await screen.findByRole("alert")).toHaveTextContent("Error: No active session");
    expect(world.auth.updateProfile).not.toHaveBeenCalled();
  });
});
