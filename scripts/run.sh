#!/usr/bin/env bash
# Installs everything, builds, and starts Talvo on the current display, together with the local
# account service that the pages sign in to (http://127.0.0.1:54321, accounts kept in
# $XDG_DATA_HOME/talvo-account-server). Extra arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

account_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/talvo-account-server"
  mkdir -p "$data" && chmod 700 "$data"
  # The token-signing secret is made once per machine and kept private, so sessions survive restarts.
  if [ ! -s "$data/jwt-secret" ]; then (umask 077; head -c 48 /dev/urandom | base64 -w0 > "$data/jwt-secret"); fi
  (cd tools/account-server && npm ci --no-audit --no-fund --silent)
  # The service accepts only the public key that the pages were built with.
  TALVO_ACCOUNT_ANON_KEY="${VITE_SUPABASE_ANON_KEY:-$(sed -n 's/^VITE_SUPABASE_ANON_KEY=//p' frontend/.env)}" \
  TALVO_ACCOUNT_JWT_SECRET="$(cat "$data/jwt-secret")" TALVO_ACCOUNT_DB="$data/accounts.sqlite" node tools/account-server/src/main.js &
  account_pid=$!
fi
trap '[ -n "$account_pid" ] && kill "$account_pid" 2>/dev/null' EXIT
build/talvo/backend/talvo "$@"
