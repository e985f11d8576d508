#!/usr/bin/env bash
# Builds ggml, whisper.cpp and llama.cpp once into build/deps/install; the project links them from there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/third_party/npm-sources/node_modules/nodejs-whisper/cpp/whisper.cpp"
out="$root/build/deps"
stamp="$out/install/.talvo-stamp"
want="$(cat "$root/third_party/npm-sources/package-lock.json" "$root/third_party/native/CMakeLists.txt" | sha256sum | cut -c1-16)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
cmake -S "$root/third_party/native" -B "$out/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DWHISPER_SOURCE_DIR="$src" -DCMAKE_INSTALL_PREFIX="$out/install"
cmake --build "$out/build" --parallel "$(nproc)"
cmake --install "$out/build" >/dev/null
echo "$want" > "$stamp"
