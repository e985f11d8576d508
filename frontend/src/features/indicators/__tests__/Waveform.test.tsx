import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { recordWebAnimations } from "../../../testing/webAnimations";
import type { WebAnimationLog } from "../../../testing/webAnimations";
import Waveform from "../Waveform";

let animations: WebAnimationLog;

beforeEach(() => {
  animations = recordWebAnimations();
});

afterEach(() => {
  animations.restore();
});

/** A frame of the page, about the interval of the recorder's level events. */
const nextFrame = () => act(() => new Promise<void>((resolve) => window.setTimeout(resolve, 17)));

const opacities = () => [...document.querySelectorAll<HTMLElement>(".waveform-dot")].map((dot) => dot.style.opacity);

describe("Waveform", () => {
  it("lights dots at full opacity and leaves the others at 0.3", () => {
    render(<Waveform audioLevel={0.5} barCount={5} />);
    expect(opacities()).toEqual(["1", "1", "1", "0.3", "0.3"]);
  });

  // The level arrives about every 16 ms for as long as the key is held; anything the meter starts
  // per level adds up over a day of dictations.
  it("follows a stream of levels without starting a Web Animation per level", async () => {
    const view = render(<Waveform audioLevel={0} barCount={5} />);
    for (let i = 1; i <= 60; i += 1) {
      view.rerender(<Waveform audioLevel={(i % 10) / 10} barCount={5} />);
      await nextFrame();
    }
    expect(animations.targets).toEqual([]);
    expect(opacities()).toEqual(["0.3", "0.3", "0.3", "0.3", "0.3"]);
  });
});
