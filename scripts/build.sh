#!/usr/bin/env bash
# Configures and builds everything into build/talvo (the pages first, then the native program).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/talvo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build/talvo --parallel "$(nproc)"
