#!/usr/bin/env bash
# Installs everything, builds, and runs every test through CTest inside a private desktop and sound
# server (scripts/test-env.sh): the native tests, the pages' component tests, type check and linter,
# and the end-to-end tests.
source "$(dirname "$0")/lib.sh"
cd "$TALVO_ROOT"
bash scripts/setup.sh
# The build installs the pages' packages (npm ci, whenever the lock file changed), which their tests use.
bash scripts/build.sh
trap - ERR
status=0
step "Running the tests"
scripts/test-env.sh ctest --test-dir build/talvo --output-on-failure --timeout 900 -j "$(nproc)" || status=1
[ "$status" = 0 ] || echo "==> Some tests failed (see above)" >&2
exit $status
