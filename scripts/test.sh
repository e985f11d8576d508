#!/usr/bin/env bash
# Installs everything, builds, and runs every test through CTest inside a private desktop and sound
# server (scripts/test-env.sh): the native tests, the pages' component tests, type check and linter,
# and the end-to-end tests. It fails, naming them, when the tests leave files in the temporary folder.
source "$(dirname "$0")/lib.sh"
cd "$TALVO_ROOT"
bash scripts/setup.sh
# The build installs the pages' packages (npm ci, whenever the lock file changed), which their tests use.
bash scripts/build.sh
trap - ERR
status=0
step "Running the tests"
# A temporary folder of their own, so that what a test leaves in it shows.
tests_tmp="$(mktemp -d /tmp/talvo-tests-tmp.XXXXXX)"
TMPDIR="$tests_tmp" scripts/test-env.sh ctest --test-dir build/talvo --output-on-failure --timeout 900 -j "$(nproc)" || status=1
[ "$status" = 0 ] || echo "==> Some tests failed (see above)" >&2

step "Checking that the tests removed what they made in the temporary folder"
left="$(find "$tests_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)"
rm -rf "$tests_tmp"
if [ -n "$left" ]; then
  echo "==> Left in the temporary folder by the tests:"$'\n'"$left" >&2
  status=1
fi
exit $status
