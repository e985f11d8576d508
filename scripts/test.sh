#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the native tests through CTest inside a private
# desktop and sound server (scripts/test-env.sh), then the pages' component tests.
source "$(dirname "$0")/lib.sh"
cd "$TALVO_ROOT"
bash scripts/setup.sh
bash scripts/build.sh
trap - ERR
status=0
step "Running the native and end-to-end tests"
scripts/test-env.sh ctest --test-dir build/talvo --output-on-failure --timeout 900 -j "$(nproc)" || status=1
if [ -f frontend/package.json ]; then
  step "Running the pages' component tests"
  (cd frontend && npm ci --no-audit --no-fund && npm test) || status=1
fi
[ "$status" = 0 ] || echo "==> Some tests failed (see above)" >&2
exit $status
