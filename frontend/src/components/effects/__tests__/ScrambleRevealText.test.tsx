import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import ScrambleRevealText from "../ScrambleRevealText";

type ObserverCallback = (entries: Array<{ isIntersecting: boolean }>) => void;
let observers: ObserverCallback[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
  observers = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(callback: ObserverCallback) {
        observers.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const TITLE = "Let's get ready to T"; // 20 characters
const shown = (container: HTMLElement) => container.querySelector("[aria-hidden='true']")!.textContent;
const scrambledCount = (container: HTMLElement) => container.querySelectorAll(".enc").length;

function enterView(visible = true) {
  act(() => observers.at(-1)!([{ isIntersecting: visible }]));
}

async function steps(count: number, speed: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(count * speed);
  });
}

describe("ScrambleRevealText", () => {
  it("reveals a 20-character title one character per step after coming into view, once", async () => {
    const { container } = render(
      <ScrambleRevealText text={TITLE} animateOn="view" sequential revealDirection="start" speed={60} encryptedClassName="enc" />,
    );
    expect(shown(container)).toBe(TITLE);
    enterView();
    await steps(1, 60);
    expect(shown(container)![0]).toBe("L");
    expect(scrambledCount(container)).toBe(TITLE.length - 1);
    await steps(18, 60);
    expect(scrambledCount(container)).toBe(1);
    await steps(1, 60);
    expect(shown(container)).toBe(TITLE);
    expect(scrambledCount(container)).toBe(0);

    enterView(false);
    enterView();
    await steps(3, 60);
    expect(scrambledCount(container)).toBe(0);
  });

  it("never scrambles spaces", async () => {
    const text = "a b c d e";
    const { container } = render(
      <ScrambleRevealText text={text} animateOn="view" sequential speed={10} characters="#" encryptedClassName="enc" />,
    );
    enterView();
    await steps(1, 10);
    expect(shown(container)).toBe("a # # # #");
  });

  it("scrambles for maxIterations steps in the non-sequential mode, then shows the text", async () => {
    const { container } = render(
      <ScrambleRevealText text="hello" animateOn="view" maxIterations={4} speed={50} characters="#" />,
    );
    enterView();
    await steps(3, 50);
    expect(shown(container)).toBe("#####");
    await steps(1, 50);
    expect(shown(container)).toBe("hello");
  });

  it("shows the plain text at once when the pointer leaves during a hover reveal", async () => {
    const { container } = render(
      <ScrambleRevealText text="hover me" sequential speed={50} characters="#" parentClassName="outer" />,
    );
    const outer = container.querySelector(".outer")!;
    fireEvent.mouseEnter(outer);
    await steps(2, 50);
    expect(shown(container)).toBe("ho### ##");
    fireEvent.mouseLeave(outer);
    expect(shown(container)).toBe("hover me");
  });

  it("keeps a copy for screen readers", () => {
    const { getByText } = render(<ScrambleRevealText text="Readable" />);
    expect(getByText("Readable", { selector: "span:not([aria-hidden])" })).toBeInTheDocument();
  });
});
