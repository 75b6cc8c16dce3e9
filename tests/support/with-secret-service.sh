#!/usr/bin/env bash
# Runs a command inside a D-Bus session of its own that has a Secret Service: an unlocked
# gnome-keyring whose keyrings live in a temporary folder. Bus and keyring end with the command.
#   with-secret-service.sh COMMAND [ARGS...]
set -euo pipefail
KEYRING_HOME=$(mktemp -d /tmp/tarvel-keyring.XXXXXX)
trap 'rm -rf "$KEYRING_HOME"' EXIT
export KEYRING_HOME
dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(head -c 12 /dev/urandom | base64 | HOME=$KEYRING_HOME XDG_DATA_HOME=$KEYRING_HOME/share \
    gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The login keyring is made in the background; wait until an item can be stored in it.
  for _ in $(seq 100); do
    if printf probe | secret-tool store --label=probe tarvel-probe 1 2>/dev/null; then break; fi
    sleep 0.1
  done
  secret-tool clear tarvel-probe 1
  exec "$@"' with-secret-service "$@"
