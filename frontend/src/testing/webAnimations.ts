/**
 * Counts the Web Animations (`element.animate`) that a component starts. jsdom has no
 * `element.animate`, so the animation library falls back to its script animations there; with this
 * stand-in installed it takes the browser's path, as it does in the application's web view, where
 * every such animation costs the web process memory. The stand-in never finishes on its own.
 */
export interface WebAnimationLog {
  /** The element of every animation started so far, in order. */
  readonly targets: Element[];
  /** Removes the stand-in again. */
  restore(): void;
}

export function recordWebAnimations(): WebAnimationLog {
  const targets: Element[] = [];
  const proto = Element.prototype as unknown as Record<string, unknown>;
  const had = Object.prototype.hasOwnProperty.call(proto, "animate");
  const previous = proto.animate;
  proto.animate = function animate(this: Element, _keyframes: unknown, options?: { duration?: number }) {
    targets.push(this);
    return fakeAnimation(options?.duration ?? 0);
  };
  return {
    targets,
    restore() {
      if (had) proto.animate = previous;
      else delete proto.animate;
    },
  };
}

function fakeAnimation(duration: number) {
  return {
    currentTime: 0,
    startTime: null,
    playbackRate: 1,
    playState: "running",
    pending: false,
    onfinish: null,
    oncancel: null,
    finished: new Promise(() => {}),
    effect: { getComputedTiming: () => ({ duration }), updateTiming: () => {} },
    play() {},
    pause() {},
    finish() {},
    cancel() {
      this.playState = "idle";
    },
    commitStyles() {},
    updatePlaybackRate() {},
  };
}
