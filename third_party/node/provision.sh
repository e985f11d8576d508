#!/usr/bin/env bash
# Installs the Node.js release and npm pinned in a folder's package-lock.json (npm checks each
# package against the lock's integrity) and puts `node`, `npm` and `npx` into that folder's bin/.
# The official Linux builds of Node.js are published on the npm registry as node-linux-ARCH.
#   third_party/node/provision.sh [FOLDER]      (default: this script's folder)
set -euo pipefail
dir="$(cd "${1:-$(dirname "$0")}" && pwd)"
marker="$dir/node_modules/.talvo-installed"
if [ -f "$marker" ] && cmp -s "$dir/package-lock.json" "$marker" && [ -x "$dir/bin/node" ]; then exit 0; fi

case "$(uname -m)" in
  x86_64) arch=x64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *) echo "provision: no pinned Node.js build for $(uname -m)" >&2; exit 1 ;;
esac

# The new npm keeps the system npm's global settings (registry, certificate authorities), which
# belong to the machine rather than to the caller.
system_npmrc="$(npm config get globalconfig 2>/dev/null || true)"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
node_dir="$dir/node_modules/node-linux-$arch"
[ -x "$node_dir/bin/node" ] || { echo "provision: $dir/package-lock.json has no node-linux-$arch" >&2; exit 1; }

mkdir -p "$dir/bin" "$dir/etc"
if [ -n "$system_npmrc" ] && [ -f "$system_npmrc" ]; then cp "$system_npmrc" "$dir/etc/npmrc"; else : > "$dir/etc/npmrc"; fi
ln -sfn "../node_modules/node-linux-$arch/bin/node" "$dir/bin/node"
for tool in npm npx; do
  cat > "$dir/bin/$tool" <<SCRIPT
#!/bin/sh
here="\$(cd "\$(dirname "\$0")" && pwd)"
export npm_config_globalconfig="\${npm_config_globalconfig:-\$here/../etc/npmrc}"
exec "\$here/node" "\$here/../node_modules/npm/bin/$tool-cli.js" "\$@"
SCRIPT
  chmod +x "$dir/bin/$tool"
done
"$dir/bin/node" --version >/dev/null
cp "$dir/package-lock.json" "$marker"
