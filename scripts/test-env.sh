#!/usr/bin/env bash
# Runs a command inside a private desktop for tests: its own per-user folders (XDG_*) and session
# bus, an X display (Xvfb) with a small window manager (openbox, so the active window is tracked as
# on a desktop) and a PulseAudio server whose default source is the monitor of a null sink named
# "mic" (speech played into the sink with paplay is what the microphone hears). The same from a
# terminal of a desktop session as in CI. Everything started here is stopped when the command ends.
#   scripts/test-env.sh ctest --test-dir build/talvo
set -euo pipefail

work="$(mktemp -d /tmp/talvo-testenv.XXXXXX)"
pids=()
# Stops what was started here and removes its folder. The exit status stays the command's: a
# process that a test left behind may still write into the folder for a moment, so the removal is
# tried a few times and, failing that, reported.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${PULSE_STARTED:-}" ]; then
    pulseaudio --kill 2>/dev/null || true
    for _ in $(seq 50); do pulseaudio --check 2>/dev/null || break; sleep 0.1; done
  fi
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for _ in $(seq 10); do rm -rf "$work" 2>/dev/null && return; sleep 0.5; done
  echo "test-env: could not remove $work; left in it:" >&2
  find "$work" | head -n 20 >&2 || true
}
trap cleanup EXIT

# --- a session of its own ---
# Nothing of the terminal's desktop session reaches the tests, wherever they are started: they get
# their own per-user folders, their own session bus and no sound-server settings. On the desktop's
# bus, where its sound server already holds its name, the PulseAudio below would refuse to start.
while read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(XDG_|DBUS_|PULSE_|WAYLAND_DISPLAY$)' || true)
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# The bus starts no services on demand: what the tests talk to, they start themselves.
cat > "$work/bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/bus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/bus" ] || { echo "test-env: the session bus did not start"; cat "$work/bus.log"; exit 1; }

# --- display ---
display_number=$(( 90 + RANDOM % 400 ))
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
# -noreset: by default the server resets when its last client leaves, and on a busy machine the
# reset after the readiness probe below refused the next client for a moment.
Xvfb ":$display_number" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display_number"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "test-env: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

# --- sound server ---
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
export HOME_FOR_PULSE="$work/home"
mkdir -p "$HOME_FOR_PULSE"
cat > "$work/default.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=mic sink_properties=device.description=TalvoTestMic
set-default-sink mic
set-default-source mic.monitor
PA
if pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
     -F "$work/default.pa" --log-target=file:"$work/pulse.log" 2>"$work/pulse.err"; then
  PULSE_STARTED=1
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
else
  echo "test-env: PulseAudio did not start; audio tests will fail"; cat "$work/pulse.err" || true
fi

export TALVO_TEST_ENV=1
status=0
"$@" || status=$?
exit "$status"
