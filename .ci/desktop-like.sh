#!/usr/bin/env bash
# The sound and application tests once more as a terminal of a desktop session starts them: the
# session's bus in the environment with the desktop's sound server on it, the desktop's sound server
# named in PULSE_SERVER, and XDG_CACHE_HOME and XDG_CONFIG_HOME set. scripts/test-env.sh must keep
# the tests private from all of it: they pass, and the desktop's folders and sound server are as
# they were. Run after scripts/build.sh; everything started here is stopped at the end.
source "$(dirname "$0")/../scripts/lib.sh"
cd "$TALVO_ROOT"

work="$(mktemp -d /tmp/talvo-desktop-like.XXXXXX)"
pids=()
stop_session() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_session EXIT

step "Desktop-like session: a session bus with a sound server on it"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/bus" ] || { echo "the session bus did not start:" >&2; cat "$work/bus.log" >&2; false; }

printf '%s\n' 'load-module module-native-protocol-unix' 'load-module module-null-sink sink_name=desktop' >"$work/desktop.pa"
pulseaudio -n --daemonize=no --exit-idle-time=-1 -F "$work/desktop.pa" --log-target=file:"$work/pulse.log" &
pids+=($!)
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "the desktop's sound server did not start:" >&2; cat "$work/pulse.log" >&2; false; }
# Only then is this the case to guard: the sound server's name on the session bus is taken.
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
  string:org.PulseAudio1 >/dev/null

desktop_state() {
  find "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" -mindepth 1 | sort
  pactl list short modules
  pactl list short sinks
}
before="$(desktop_state)"

step "Desktop-like session: the sound and application tests"
trap - ERR
status=0
scripts/test-env.sh ctest --test-dir build/talvo -L audio --output-on-failure --timeout 900 || status=1
scripts/test-env.sh ctest --test-dir build/talvo --output-on-failure --timeout 900 \
  -R '^(app_e2e_test|pages_e2e_test|features_e2e_test|shell_single_instance_test)$' || status=1

step "Desktop-like session: the desktop's folders and sound server are as they were"
after="$(desktop_state)"
if [ "$before" != "$after" ]; then
  echo "the tests reached the desktop session:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  status=1
fi
[ "$status" = 0 ] && echo "==> Desktop-like run passed" || echo "==> Desktop-like run failed (see above)" >&2
exit $status
