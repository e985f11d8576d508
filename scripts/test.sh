#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the native tests through CTest inside a private
# desktop and sound server (scripts/test-env.sh), then the pages' component tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
scripts/test-env.sh ctest --test-dir build/talvo --output-on-failure --timeout 900 -j "$(nproc)" || status=1
if [ -f frontend/package.json ]; then
  (cd frontend && npm ci --no-audit --no-fund && npm test) || status=1
fi
exit $status
