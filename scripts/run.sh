#!/usr/bin/env bash
# Installs everything, builds what running needs, and starts Talvo on the current display together
# with the local account service (scripts/account-service.sh) unless something already listens on
# its address. Extra arguments go to the application.
source "$(dirname "$0")/lib.sh"
cd "$TALVO_ROOT"
bash scripts/setup.sh
bash scripts/build.sh --app

account_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null; then
  step "Starting the account service"
  bash scripts/account-service.sh &
  account_pid=$!
fi
trap '[ -n "$account_pid" ] && kill "$account_pid" 2>/dev/null' EXIT

step "Starting Talvo"
build/talvo/backend/talvo "$@"
