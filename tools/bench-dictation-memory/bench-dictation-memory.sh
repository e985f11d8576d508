#!/usr/bin/env bash
# Resident memory over a day of use: runs N dictations (default 80) through the real application
# under the test display and sound server (scripts/test-env.sh), with random-weight speech and
# language models and the style "basic", and prints the resident memory of each of the
# application's processes after the dictations named as checkpoints (default 1, 10, 40) and after
# dictation N. It prints figures; it does not pass or fail.
# With --no-models there is no speech or language model: every dictation still records, streams
# its levels and is released, then ends in "hotkey-error" at once instead of being transcribed
# (about 5 s a dictation instead of a minute or more). The pages receive the same events, so this
# measures what the pages and the application keep per dictation, not what transcription costs.
#   tools/bench-dictation-memory/bench-dictation-memory.sh [--no-models] [N [CHECKPOINT...]]   (after scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -z "${TALVO_TEST_ENV:-}" ]; then exec "$root/scripts/test-env.sh" "$0" "$@"; fi

models=yes
if [ "${1:-}" = "--no-models" ]; then models=no; shift; fi
count="${1:-80}"
shift $(($# > 0 ? 1 : 0))
checkpoints=(1 10 40)
if [ $# -gt 0 ]; then checkpoints=("$@"); fi
checkpoints+=("$count")
for c in "$count" "${checkpoints[@]}"; do
  [[ "$c" =~ ^[1-9][0-9]*$ ]] || { echo "a dictation count is a whole number above 0, not: $c" >&2; exit 2; }
done
is_checkpoint() { local c; for c in "${checkpoints[@]}"; do [ "$c" -eq "$1" ] && return 0; done; return 1; }
build="$root/build/talvo"
work="$(mktemp -d /tmp/talvo-bench-memory.XXXXXX)"
app=""
cleanup() {
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
data="$XDG_DATA_HOME/talvo"
mkdir -p "$HOME" "$data/storage" "$data/models"
# The test desktop's window manager keeps Alt+Space for itself.
printf 'Ctrl+Shift+K' > "$data/storage/talvo_hotkey.json"
if [ "$models" = yes ]; then
  "$build/tools/make-whisper-model/make-whisper-model" "$data/models/whisper-base.bin" --dims small >/dev/null
  "$build/tools/make-gguf-model/make-gguf-model" "$data/models/gemma-2-2b.gguf" --dims tiny \
    --reply "Hello world, this is a test. <end_of_turn>" >/dev/null
fi
espeak-ng -w "$work/speech.wav" "Hello world, this is a test."

"$build/backend/talvo" >"$work/talvo.out" 2>&1 &
app=$!

log() { cat "$data"/logs/*.log 2>/dev/null || true; }
finished() { log | grep -cE 'Writing formatted text to clipboard|Hotkey processing error' || true; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    kill -0 "$app" 2>/dev/null || { echo "the application ended:"; tail -20 "$work/talvo.out"; exit 1; }
    sleep 0.2
  done
}
window_shown() { xdotool search --name '^Talvo$' >/dev/null 2>&1; }
wait_for 60 window_shown || { echo "the application showed no window:"; tail -20 "$work/talvo.out"; xdotool search --name . getwindowname %@ | head; exit 1; }
sleep 2

# The application and every process below it (the web view's processes), with resident memory.
report() {
  local all=("$app") parent child
  for parent in "${all[@]}"; do
    for child in $(pgrep -P "$parent" || true); do all+=("$child"); done
  done
  local total=0 line
  for pid in "${all[@]}"; do
    line="$(ps -o rss=,comm= -p "$pid" 2>/dev/null)" || continue
    read -r rss name <<<"$line"
    total=$((total + rss))
    awk -v name="$name ($pid)" -v kb="$rss" 'BEGIN { printf "  %-24s %8.1f MB\n", name, kb / 1024 }'
  done
  awk -v kb="$total" 'BEGIN { printf "  %-24s %8.1f MB\n", "all", kb / 1024 }'
}

what="style basic"
[ "$models" = yes ] || what="no models: every dictation fails after its recording"
echo "Resident memory after N dictations ($what, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
errors_before=0
for ((i = 1; i <= count; i++)); do
  xdotool keydown ctrl+shift+k
  sleep 0.3
  paplay --device=mic "$work/speech.wav" || paplay --device=mic "$work/speech.wav"
  sleep 0.3
  xdotool keyup k keyup ctrl+shift
  done_now() { [ "$(finished)" -ge "$i" ]; }
  wait_for 600 done_now || { echo "dictation $i did not finish"; log | tail -20; exit 1; }
  sleep 0.6  # past the release debounce
  if is_checkpoint "$i"; then echo "after dictation $i:"; report; fi
done
echo "completed: $(log | grep -c 'Writing formatted text to clipboard' || true), failed: $(log | grep -c 'Hotkey processing error' || true)"
echo "rewrites that failed: $(log | grep -c 'LLM formatting failed' || true)"
