#!/usr/bin/env bash
# Installs everything Talvo needs on a fresh Debian machine (run as root, or with sudo available):
# the system packages, the pinned native library sources, and a build of whisper.cpp, ggml and llama.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # tool chain
  build-essential cmake ninja-build pkg-config git
  # back end
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev brotli libpng-dev libcpp-httplib-dev
  # desktop shell and platform layer
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev webkit2gtk-driver
  libx11-dev libxtst-dev librtaudio-dev libpulse-dev libxcb1-dev libxcb-xtest0-dev
  # test environment: display, window manager, sound server, speech
  xvfb openbox xdotool x11-utils xclip pulseaudio pulseaudio-utils espeak-ng sox dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm build the pages; a machine that already has them (from any source) keeps its own.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The pages' build tool needs Node.js 20.19 or newer; Debian 12's own nodejs package is older.
node_version="$(node -p 'process.versions.node' 2>/dev/null || echo 0)"
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' 2>/dev/null; then
  echo "setup: Node.js $node_version found; the pages need Node.js 20.19 or newer (with npm 10+)." >&2
  exit 1
fi

# Native library sources: a pinned npm package, checked against the lock file's integrity.
bash third_party/fetch_sources.sh
# whisper.cpp, ggml and llama.cpp as static libraries in build/deps (skipped when already built).
bash third_party/build_native.sh
