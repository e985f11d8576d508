# Sourced by the set-up, build, run and test scripts: named steps that never fail silently, and the
# project's own Node.js and npm settings.

TALVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TALVO_STEP=""

# Prints one line as a step starts; a failure later names the step that failed.
step() {
  TALVO_STEP="$1"
  echo "==> $1"
}

_talvo_failed() {
  local status=$?
  echo "==> Failed${TALVO_STEP:+: $TALVO_STEP} (exit status $status)" >&2
  exit "$status"
}
set -Eeuo pipefail
trap _talvo_failed ERR

# npm reads neither the caller's home folder nor its settings: its cache lives in the build folder.
# Where the system's Node.js was too old, scripts/setup.sh installed a pinned one into
# third_party/node, and every script uses that one.
talvo_use_node() {
  export npm_config_userconfig=/dev/null
  export npm_config_cache="$TALVO_ROOT/build/npm-cache"
  export npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
  # Newer Node.js keeps a compile cache of its tools in the temporary folder unless told otherwise.
  export NODE_COMPILE_CACHE="$TALVO_ROOT/build/node-compile-cache"
  if [ -x "$TALVO_ROOT/third_party/node/bin/node" ]; then
    export PATH="$TALVO_ROOT/third_party/node/bin:$PATH"
  fi
}

# True when `node` and `npm` are there and Node.js is new enough for the pages' build tools.
talvo_node_is_usable() {
  command -v npm >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}
talvo_use_node
