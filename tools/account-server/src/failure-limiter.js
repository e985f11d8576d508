// Counts failed attempts per key in a sliding window, so password guessing can be cut off per
// client address and per e-mail address.

const MAX_KEYS = 10_000;

export class FailureLimiter {
  /** maxFailures within windowMs; now() gives the time in milliseconds. */
  constructor({ maxFailures, windowMs, now = Date.now }) {
    this.maxFailures = maxFailures;
    this.windowMs = windowMs;
    this.now = now;
    this.failures = new Map(); // key -> failure times, oldest first
  }

  /** Milliseconds until the key may try again, or 0 when it is not blocked. */
  retryAfterMs(key) {
    const times = this.recent(key);
    if (times.length < this.maxFailures) return 0;
    return times[times.length - this.maxFailures] + this.windowMs - this.now();
  }

  /**
   * Counts a failure now, before the slow check runs, so parallel attempts cannot slip past the
   * limit; returns a receipt that `withdraw` takes back when the attempt turns out to succeed.
   */
  recordFailure(key) {
    const times = this.recent(key);
    const time = this.now();
    times.push(time);
    this.failures.set(key, times);
    if (this.failures.size > MAX_KEYS) this.sweep();
    return { key, time };
  }

  withdraw({ key, time }) {
    const times = this.failures.get(key);
    const at = times ? times.indexOf(time) : -1;
    if (at >= 0) times.splice(at, 1);
  }

  reset(key) {
    this.failures.delete(key);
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
