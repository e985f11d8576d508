import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import AuroraBackground from "../AuroraBackground";
import { FRAMES_PER_SECOND } from "../drawingSchedule";

/** A WebGL 2 stand-in that records the calls the component makes. */
function fakeGl() {
  const calls: Array<[string, unknown[]]> = [];
  const loseContext = vi.fn();
  const gl: Record<string, unknown> = {
    COMPILE_STATUS: 1,
    LINK_STATUS: 2,
    getShaderParameter: () => true,
    getProgramParameter: () => true,
    getUniformLocation: (_p: unknown, name: string) => name,
    getAttribLocation: () => 0,
    getExtension: (name: string) => (name === "WEBGL_lose_context" ? { loseContext } : null),
  };
  const proxy = new Proxy(gl, {
    get(target, key: string) {
      if (key in target) return target[key];
      if (/^[A-Z_0-9]+$/.test(key)) return key;
      return (...args: unknown[]) => {
        calls.push([key, args]);
        return {};
      };
    },
  });
  return { proxy, calls, loseContext };
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("AuroraBackground", () => {
  it("renders its container without a canvas when WebGL 2 is missing", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { getByTestId } = render(<AuroraBackground colorStops={["#EA580C", "#FBBF24", "#FFFBEB"]} />);
    expect(getByTestId("aurora")).toHaveClass("aurora-container");
    expect(getByTestId("aurora").querySelector("canvas")).toBeNull();
  });

  it("draws with the given uniforms, follows resizes and releases everything on removal", () => {
    const gl = fakeGl();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(gl.proxy as never);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const { getByTestId, unmount } = render(
      <AuroraBackground colorStops={["#FF0000", "#00FF00", "#0000FF"]} amplitude={1.2} blend={0.7} speed={0.3} />,
    );
    const host = getByTestId("aurora");
    const canvas = host.querySelector("canvas")!;
    expect(canvas).not.toBeNull();

    const uniform = (name: string) => gl.calls.filter(([fn, args]) => fn.startsWith("uniform") && args[0] === name).at(-1)?.[1];
    expect(uniform("uAmplitude")).toEqual(["uAmplitude", 1.2]);
    expect(uniform("uBlend")).toEqual(["uBlend", 0.7]);
    expect(Array.from(uniform("uColorStops")![1] as Float32Array)).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
    expect(gl.calls.find(([fn]) => fn === "bufferData")![1][1]).toEqual(new Float32Array([-1, -1, 3, -1, -1, 3]));

    Object.defineProperty(host, "offsetWidth", { value: 800, configurable: true });
    Object.defineProperty(host, "offsetHeight", { value: 600, configurable: true });
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    // Half the CSS pixels in each direction, stretched over the window.
    expect([canvas.width, canvas.height]).toEqual([400, 300]);
    expect(uniform("uResolution")).toEqual(["uResolution", 400, 300]);

    vi.advanceTimersByTime(10_000);
    // 10 s of clock at speed 0.3 gives a time of 3.
    expect((uniform("uTime")![1] as number)).toBeCloseTo(3);
    expect(gl.calls.at(-1)).toEqual(["drawArrays", ["TRIANGLES", 0, 3]]);
    const draws = () => gl.calls.filter(([fn]) => fn === "drawArrays").length;
    // Hidden: no drawing, except once after a resize, which clears the canvas.
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    const hiddenAt = draws();
    vi.advanceTimersByTime(10_000);
    expect(draws()).toBe(hiddenAt);
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(draws()).toBe(hiddenAt + 1);
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    vi.advanceTimersByTime(1000);
    // The resize's frame, one on showing, then the steady rate.
    expect(draws()).toBe(hiddenAt + 2 + FRAMES_PER_SECOND);

    unmount();
    vi.advanceTimersByTime(10_000);
    expect(draws()).toBe(hiddenAt + 2 + FRAMES_PER_SECOND);
    expect(gl.loseContext).toHaveBeenCalled();
    expect(canvas.parentNode).toBeNull();
  });
});
