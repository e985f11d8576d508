import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import AuroraBackground from "../AuroraBackground";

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
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const cancel = vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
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
    expect([canvas.width, canvas.height]).toEqual([800, 600]);
    expect(uniform("uResolution")).toEqual(["uResolution", 800, 600]);

    frames[0](10_000);
    // 10 s of frame clock at speed 0.3 gives a time of 3.
    expect((uniform("uTime")![1] as number)).toBeCloseTo(3);
    expect(gl.calls.at(-1)).toEqual(["drawArrays", ["TRIANGLES", 0, 3]]);

    unmount();
    expect(cancel).toHaveBeenCalled();
    expect(gl.loseContext).toHaveBeenCalled();
    expect(canvas.parentNode).toBeNull();
  });
});
