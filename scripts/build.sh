#!/usr/bin/env bash
# Configures and builds into build/talvo: the pages first, then the native program.
#   scripts/build.sh          everything: the application, tools, tests and benchmarks
#   scripts/build.sh --app    only what running the application needs
source "$(dirname "$0")/lib.sh"
cd "$TALVO_ROOT"

targets=()
if [ "${1:-}" = "--app" ]; then targets=(--target talvo); shift; fi
step "Configuring the build"
# TALVO_WERROR=ON in the environment (CI sets it) makes compiler warnings in our own code errors.
cmake -S . -B build/talvo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_WERROR="${TALVO_WERROR:-OFF}" "$@" >/dev/null

step "Building the pages"
cmake --build build/talvo --target talvo_pages

step "Building Talvo"
cmake --build build/talvo --parallel "$(nproc)" "${targets[@]}"
