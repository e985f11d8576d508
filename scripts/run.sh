#!/usr/bin/env bash
# Installs everything, builds, and starts Talvo on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/talvo/backend/talvo "$@"
