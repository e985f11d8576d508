/**
 * When the background glow draws: at most `framesPerSecond` frames a second, and not at all while
 * the page is hidden (window hidden or minimised) or has been without the focus for longer than
 * `unfocusedGraceMs`. Where WebGL runs in software every frame costs real processor time, and a
 * utility that mostly waits in the background must not spend it on a glow nobody looks at.
 *
 * `draw` receives the animation clock in milliseconds: time spent paused does not count, so the
 * glow resumes where it stopped instead of jumping.
 */
export interface DrawingScheduleOptions {
  draw(clockMs: number): void;
  framesPerSecond?: number;
  unfocusedGraceMs?: number;
}

export interface DrawingSchedule {
  /** Draws one frame now, also while paused (a resize clears the canvas). */
  redraw(): void;
  stop(): void;
}

// The glow's soft edge (some 350 px tall in a window 600 px high) moves about 6 px a frame at this
// rate: a step of about 1.5 % in brightness, too small to see as a step. It is worth keeping low:
// the glass panels blur what lies behind them anew on every frame, and in software rendering that
// blur, not the shader, makes a frame cost about 0.1 s of processor time.
export const FRAMES_PER_SECOND = 5;
export const UNFOCUSED_GRACE_MS = 3000;

export function startDrawingSchedule({
  draw,
  framesPerSecond = FRAMES_PER_SECOND,
  unfocusedGraceMs = UNFOCUSED_GRACE_MS,
}: DrawingScheduleOptions): DrawingSchedule {
  const frameMs = 1000 / framesPerSecond;
  let running = false;
  let unfocusedTooLong = false;
  let pausedAt = performance.now();
  let pausedTotal = 0;
  let frameTimer: ReturnType<typeof setTimeout> | undefined;
  let graceTimer: ReturnType<typeof setTimeout> | undefined;

  const clock = () => (running ? performance.now() : pausedAt) - pausedTotal;
  const frame = () => {
    frameTimer = setTimeout(frame, frameMs);
    draw(clock());
  };
  const update = () => {
    const wanted = document.visibilityState !== "hidden" && !unfocusedTooLong;
    if (wanted && !running) {
      pausedTotal += performance.now() - pausedAt;
      running = true;
      frame();
    } else if (!wanted && running) {
      running = false;
      pausedAt = performance.now();
      clearTimeout(frameTimer);
    }
  };
  const onBlur = () => {
    clearTimeout(graceTimer);
    graceTimer = setTimeout(() => {
      unfocusedTooLong = true;
      update();
    }, unfocusedGraceMs);
  };
  const onFocus = () => {
    clearTimeout(graceTimer);
    unfocusedTooLong = false;
    update();
  };

  document.addEventListener("visibilitychange", update);
  window.addEventListener("blur", onBlur);
  window.addEventListener("focus", onFocus);
  if (!document.hasFocus()) onBlur();
  update();

  return {
    redraw: () => draw(clock()),
    stop() {
      running = false;
      clearTimeout(frameTimer);
      clearTimeout(graceTimer);
      document.removeEventListener("visibilitychange", update);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
    },
  };
}
