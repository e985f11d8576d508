#!/usr/bin/env bash
# Memory of the signed-in home page with 10 and with 1,000 history records, in the real application
# under the test display (scripts/test-env.sh). Uses the account stand-in's fixed address
# 127.0.0.1:54321: run it where nothing else listens there (for example inside `unshare -n`).
#   tools/bench-page-memory/bench-page-memory.sh [RECORDS...]      (after scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -z "${TALVO_TEST_ENV:-}" ]; then exec "$root/scripts/test-env.sh" "$0" "$@"; fi
(cd "$root/tools/account-server" && { [ -d node_modules/better-sqlite3 ] || npm ci --no-audit --no-fund --loglevel=error; })
exec node "$root/tools/bench-page-memory/bench-page-memory.mjs" "$root/build/talvo/backend/talvo" "$@"
