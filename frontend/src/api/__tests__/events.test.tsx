import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { TalvoBridge } from "../../lib/bridge";
import { installFakeBridge } from "../../testing/fakeBridge";
import { useBackendEvent } from "../events";

/** The fake bridge, with each listen() held until the test lets it answer. */
function installHeldBridge() {
  const bridge = installFakeBridge();
  const real = window.__TALVO__!.listen;
  const asked: string[] = [];
  const held: Array<() => void> = [];
  window.__TALVO__!.listen = ((event, handler) => {
    asked.push(event);
    return new Promise((resolve) => held.push(() => resolve(real(event, handler))));
  }) as TalvoBridge["listen"];
  const answerNext = () => act(async () => held.shift()!());
  return { bridge, asked, answerNext };
}

describe("useBackendEvent", () => {
  it("registers a list one name at a time, in order, and removes every listener when torn down", async () => {
    const { bridge, asked, answerNext } = installHeldBridge();
    const seen: Array<[unknown, string]> = [];
    const view = renderHook(() =>
      useBackendEvent(["hotkey-processing", "audio-level"], (payload, event) => seen.push([payload, event])),
    );
    await act(async () => {});
    expect(asked).toEqual(["hotkey-processing"]);
    await answerNext();
    expect(asked).toEqual(["hotkey-processing", "audio-level"]);
    await answerNext();

    act(() => bridge.fire("audio-level", 0.5));
    act(() => bridge.fire("hotkey-processing", null));
    expect(seen).toEqual([
      [0.5, "audio-level"],
      [null, "hotkey-processing"],
    ]);
    view.unmount();
    expect(bridge.listenedEvents()).toEqual([]);
  });

  it("removes a registration that is answered after the component is gone, and asks for no more", async () => {
    const { bridge, asked, answerNext } = installHeldBridge();
    const view = renderHook(() => useBackendEvent(["hotkey-processing", "audio-level"], () => {}));
    await act(async () => {});
    view.unmount();
    await answerNext();
    expect(bridge.listenedEvents()).toEqual([]);
    expect(asked).toEqual(["hotkey-processing"]);
  });

  it("calls the latest handler without registering again", async () => {
    const { bridge, asked, answerNext } = installHeldBridge();
    const seen: string[] = [];
    const view = renderHook(({ tag }) => useBackendEvent("hotkey-error", (message) => seen.push(`${tag}: ${message}`)), {
      initialProps: { tag: "first" },
    });
    await act(async () => {});
    await answerNext();
    view.rerender({ tag: "second" });
    await act(async () => {});
    act(() => bridge.fire("hotkey-error", "No speech detected"));
    expect(seen).toEqual(["second: No speech detected"]);
    expect(asked).toEqual(["hotkey-error"]);
  });
});
