#!/usr/bin/env bash
# The set-up as a user of a stock Debian 12 machine meets it: an empty home folder, and Node.js 18
# with npm 9 first in PATH. scripts/setup.sh must install a Node.js new enough for the pages, and
# scripts/build.sh must build everything with it, using nothing from the home folder; then the
# local account service must answer.
source "$(dirname "$0")/../scripts/lib.sh"
cd "$TALVO_ROOT"

step "Installing Node.js 18 for the fresh-machine check"
bash third_party/node/provision.sh .ci/node18

home="$(mktemp -d)"
data="$(mktemp -d)"
service_pid=""
stop_service() {
  [ -n "$service_pid" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
}
trap 'stop_service; rm -rf "$home" "$data"' EXIT
new_user=(env HOME="$home" XDG_DATA_HOME="$data" PATH="$TALVO_ROOT/.ci/node18/bin:$PATH")
as_new_user() { "${new_user[@]}" "$@"; }

step "Fresh machine: set-up and build with an empty home folder and Node.js $(as_new_user node --version)"
as_new_user bash scripts/setup.sh
as_new_user bash scripts/build.sh
echo "built with Node.js $(as_new_user bash -c 'source scripts/lib.sh; node --version')"

step "Fresh machine: a second set-up announces no build"
again="$(as_new_user bash scripts/setup.sh 2>&1)" || { echo "$again" >&2; false; }
! grep -q "Building native libraries" <<<"$again" || { echo "a set-up with nothing to build said:"$'\n'"$again" >&2; false; }

step "Fresh machine: the account service answers"
# Started as a plain command, so that its process id is the service's own (the script ends in exec).
"${new_user[@]}" bash scripts/account-service.sh &
service_pid=$!
answer=""
for _ in $(seq 300); do
  answer="$( (exec 3<>/dev/tcp/127.0.0.1/54321 && printf 'GET /health HTTP/1.0\r\n\r\n' >&3 && cat <&3) 2>/dev/null || true)"
  [ -n "$answer" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.2
done
grep -q '"status":"ok"' <<<"$answer" || { echo "the account service did not answer: ${answer:-nothing}" >&2; false; }
stop_service
# The tests that follow start their own service on the same address.
! (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null || { echo "the account service is still running" >&2; false; }

step "Fresh machine: nothing was written to the home folder"
leftovers="$(find "$home" -mindepth 1 | head -n 20)"
[ -z "$leftovers" ] || { echo "written to the home folder:"$'\n'"$leftovers" >&2; false; }
echo "==> Fresh-machine check passed"
