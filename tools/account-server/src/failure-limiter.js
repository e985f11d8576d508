// Counts finished, failed attempts per key in a sliding window, so password guessing can be cut off
// per e-mail address. An attempt whose password is still being checked is no failure, but it holds
// a place: while the failures and the attempts in flight together fill the limit, a further
// attempt waits for one of them to finish. Parallel guesses cannot slip past the limit that way,
// and a burst of right passwords is only delayed, never refused. The window runs on a monotonic
// clock: a wall clock set back (by hand or by time sync) would otherwise lock an address that long.

const MAX_KEYS = 10_000;

export class FailureLimiter {
  /** maxFailures within windowMs; now() gives the time in milliseconds on a monotonic clock. */
  constructor({ maxFailures, windowMs, now = () => performance.now() }) {
    this.maxFailures = maxFailures;
    this.windowMs = windowMs;
    this.now = now;
    this.failures = new Map(); // key -> failure times, oldest first
    this.inFlight = new Map(); // key -> attempts being checked
    this.waiting = new Map(); // key -> wake-up calls of attempts waiting for a place
  }

  /**
   * Runs `check` (resolving to true when the attempt succeeds) as one attempt for `key`. Resolves
   * to { retryAfterMs } without running it while the key is blocked, else to { ok }. A failed
   * attempt counts; a successful one clears the key's failures; one whose check throws is neither.
   */
  async attempt(key, check) {
    for (;;) {
      const retryAfterMs = this.retryAfterMs(key);
      if (retryAfterMs > 0) return { retryAfterMs };
      const running = this.inFlight.get(key) ?? 0;
      if (this.recent(key).length + running < this.maxFailures) break;
      await new Promise((wake) => {
        const waiting = this.waiting.get(key) ?? [];
        waiting.push(wake);
        this.waiting.set(key, waiting);
      });
    }
    this.inFlight.set(key, (this.inFlight.get(key) ?? 0) + 1);
    try {
      const ok = await check();
      if (ok) this.failures.delete(key);
      else this.recordFailure(key);
      return { ok };
    } finally {
      this.finish(key);
    }
  }

  /** Milliseconds until the key may try again, or 0 when it is not blocked. */
  retryAfterMs(key) {
    const times = this.recent(key);
    if (times.length < this.maxFailures) return 0;
    return times[times.length - this.maxFailures] + this.windowMs - this.now();
  }

  recordFailure(key) {
    const times = this.recent(key);
    times.push(this.now());
    this.failures.set(key, times);
    if (this.failures.size > MAX_KEYS) this.sweep();
  }

  // The attempt's place is free: every waiting attempt of the key looks again.
  finish(key) {
    const running = this.inFlight.get(key) - 1;
    if (running > 0) this.inFlight.set(key, running);
    else this.inFlight.delete(key);
    const waiting = this.waiting.get(key) ?? [];
    this.waiting.delete(key);
    for (const wake of waiting) wake();
  }

  // Many distinct keys (guesses at many addresses): forget every key whose failures have all expired.
  sweep() {
    for (const key of [...this.failures.keys()]) this.recent(key);
  }

  // Drops the key's failures that left the window; a key with none left is forgotten.
  recent(key) {
    const since = this.now() - this.windowMs;
    const times = (this.failures.get(key) ?? []).filter((t) => t > since);
    if (times.length === 0) this.failures.delete(key);
    return times;
  }
}
