#!/usr/bin/env bash
# Runs the benchmarks against the private test servers, side by side with the OpenSSH client.
#   bench/run.sh [terminal|forward|sftp|panel] [MEGABYTES] [ROUNDS]      bench/run.sh startup [ROUNDS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SERVERS=$(mktemp -d /tmp/tarvel-bench.XXXXXX)
chmod 755 "$SERVERS"
trap 'bash "$ROOT/scripts/test-servers.sh" stop "$SERVERS"; rm -rf "$SERVERS"' EXIT
bash "$ROOT/scripts/test-servers.sh" start "$SERVERS" >/dev/null
which=${1:-terminal}
case "$which" in
  terminal) python3 "$ROOT/bench/terminal_throughput.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" "${2:-200}" "${3:-3}" ;;
  sftp) python3 "$ROOT/bench/sftp_throughput.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" "${2:-500}" "${3:-3}" ;;
  forward) python3 "$ROOT/bench/forward_throughput.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" "${2:-500}" "${3:-3}" ;;
  # The panel's download in the window, the desktop's save chooser answered on a bus of its own.
  panel) dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    node "$ROOT/bench/sftp_panel.mjs" "$SERVERS/env" "${2:-500}" "${3:-3}" ;;
  startup) xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$ROOT/bench/startup.mjs" "$SERVERS/env" "${2:-5}" ;;
  *) echo "unknown benchmark: $which" >&2; exit 2 ;;
esac
