/**
 * Counts the Web Animations that a component starts, through `element.animate` or
 * `new Animation(new KeyframeEffect(...))`. jsdom has neither, so the animation library falls back
 * to its script animations there; with these stand-ins installed it takes the browser's path, as it
 * does in the application's web view, where every such animation costs the web process memory.
 * The stand-ins never finish on their own.
 */
export interface WebAnimationLog {
  /** The element of every animation created so far, in order. */
  readonly targets: Element[];
  /** Removes the stand-ins again. */
  restore(): void;
}

interface Timing {
  duration?: number;
}

class FakeKeyframeEffect {
  constructor(
    readonly target: Element | null,
    _keyframes: unknown,
    private readonly timing: Timing = {},
  ) {}

  getComputedTiming() {
    return { duration: this.timing.duration ?? 0 };
  }

  getKeyframes() {
    return [];
  }

  updateTiming() {}
}

export function recordWebAnimations(): WebAnimationLog {
  const targets: Element[] = [];

  class FakeAnimation {
    currentTime: number | null = 0;
    startTime: number | null = null;
    playbackRate = 1;
    playState = "idle";
    pending = false;
    timeline = null;
    onfinish: (() => void) | null = null;
    oncancel: (() => void) | null = null;
    readonly finished = new Promise<never>(() => {});
    readonly ready = Promise.resolve();

    constructor(readonly effect: FakeKeyframeEffect | null = null) {
      if (effect?.target) targets.push(effect.target);
    }

    play() {
      this.playState = "running";
    }

    pause() {
      this.playState = "paused";
    }

    finish() {}

    cancel() {
      this.playState = "idle";
    }

    commitStyles() {}

    updatePlaybackRate(rate: number) {
      this.playbackRate = rate;
    }
  }

  const globals = globalThis as Record<string, unknown>;
  const proto = Element.prototype as unknown as Record<string, unknown>;
  const saved = {
    animate: Object.getOwnPropertyDescriptor(proto, "animate"),
    Animation: Object.getOwnPropertyDescriptor(globals, "Animation"),
    KeyframeEffect: Object.getOwnPropertyDescriptor(globals, "KeyframeEffect"),
  };
  proto.animate = function animate(this: Element, keyframes: unknown, timing?: Timing) {
    const animation = new FakeAnimation(new FakeKeyframeEffect(this, keyframes, timing));
    animation.play();
    return animation;
  };
  globals.Animation = FakeAnimation;
  globals.KeyframeEffect = FakeKeyframeEffect;

  const put = (owner: Record<string, unknown>, name: string, descriptor?: PropertyDescriptor) => {
    if (descriptor) Object.defineProperty(owner, name, descriptor);
    else delete owner[name];
  };
  return {
    targets,
    restore() {
      put(proto, "animate", saved.animate);
      put(globals, "Animation", saved.Animation);
      put(globals, "KeyframeEffect", saved.KeyframeEffect);
    },
  };
}
