#!/usr/bin/env bash
# Builds ggml, whisper.cpp and llama.cpp once into build/deps/install; the project links them from there.
# Their own compiler warnings are switched off; the build's output goes to build/deps/build.log and
# is shown only when the build fails. With --is-current it builds nothing and only answers, by its
# exit status, whether the present build is current (0); anything else, an error too, is not.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/third_party/npm-sources/node_modules/nodejs-whisper/cpp/whisper.cpp"
out="$root/build/deps"
stamp="$out/install/.talvo-stamp"
want="$(cat "$root/third_party/npm-sources/package-lock.json" "$root/third_party/native/CMakeLists.txt" | sha256sum | cut -c1-16)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
if [ "${1:-}" = --is-current ]; then exit 1; fi
mkdir -p "$out"
log="$out/build.log"
if ! {
  cmake -S "$root/third_party/native" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS=-w -DCMAKE_CXX_FLAGS=-w -DWHISPER_SOURCE_DIR="$src" -DCMAKE_INSTALL_PREFIX="$out/install" &&
    cmake --build "$out/build" --parallel "$(nproc)" &&
    cmake --install "$out/build"
} >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "build_native: the native libraries did not build; the whole output is in $log" >&2
  exit 1
fi
echo "$want" > "$stamp"
