import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { markSoftwareRendering, SOFTWARE_RENDERING_CLASS } from "../renderingClass";

describe("markSoftwareRendering", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => {
    bridge?.uninstall();
    bridge = undefined;
    document.documentElement.classList.remove(SOFTWARE_RENDERING_CLASS);
  });

  it.each([
    { case: "software OpenGL", bridged: true, software: true, marked: true },
    { case: "a graphics card", bridged: true, software: false, marked: false },
    { case: "no bridge", bridged: false, software: false, marked: false },
  ])("marks the page root exactly when the shell reports software rendering: $case", ({ bridged, software, marked }) => {
    if (bridged) bridge = installFakeBridge({}, "main", { softwareRendering: software });
    // A class left by an earlier page state must not survive a hardware report.
    document.documentElement.classList.toggle(SOFTWARE_RENDERING_CLASS, !marked);
    markSoftwareRendering();
    expect(document.documentElement.classList.contains(SOFTWARE_RENDERING_CLASS)).toBe(marked);
  });
});
