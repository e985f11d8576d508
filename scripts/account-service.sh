#!/usr/bin/env bash
# Runs the local account service that the pages sign in to (http://127.0.0.1:54321), with its
# accounts in $XDG_DATA_HOME/talvo-account-server. It requires the public key that the pages' build
# carries (frontend/.env, or VITE_SUPABASE_ANON_KEY in the environment).
#   scripts/account-service.sh [--install-only]
source "$(dirname "$0")/lib.sh"
cd "$TALVO_ROOT/tools/account-server"

if ! cmp -s package-lock.json node_modules/.talvo-installed 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.talvo-installed
fi
[ "${1:-}" != "--install-only" ] || exit 0

data="${XDG_DATA_HOME:-$HOME/.local/share}/talvo-account-server"
install -d -m 700 "$data"
# The token-signing secret is made once per machine and kept private, so sessions survive restarts.
if [ ! -s "$data/jwt-secret" ]; then (umask 077; head -c 48 /dev/urandom | base64 -w0 > "$data/jwt-secret"); fi
anon_key="${VITE_SUPABASE_ANON_KEY:-$(sed -n 's/^VITE_SUPABASE_ANON_KEY=//p' "$TALVO_ROOT/frontend/.env")}"
export TALVO_ACCOUNT_JWT_SECRET="$(cat "$data/jwt-secret")"
export TALVO_ACCOUNT_DB="$data/accounts.sqlite"
export TALVO_ACCOUNT_ANON_KEY="$anon_key"
exec node src/main.js "$@"
