#!/usr/bin/env bash
# Runs the benchmarks against the private test servers, side by side with the OpenSSH client.
#   bench/run.sh [terminal|forward|sftp|panel] [MEGABYTES] [ROUNDS]      bench/run.sh startup [ROUNDS]
#   bench/run.sh forward-clients [MB_PER_CLIENT] [N,N,...] [NOFILE]   N clients at once on one local forward
# The window against its native peers under Xvfb (TARVEL_BINARY picks another build of the window):
#   bench/run.sh screen [MEGABYTES] [ROUNDS]   on-screen throughput and characters lost, against urxvt
#   bench/run.sh interrupt [ROUNDS]            Ctrl+C during a flood to the prompt back, against urxvt
#   bench/run.sh typing [ROUNDS] [KEYS]        key to glyph on screen, alone and with two other terminals flooding, against urxvt
#   bench/run.sh launch [ROUNDS]               exec to the welcome page's pixels, against a trivial WebKitGTK window
#   bench/run.sh memory [MEGABYTES]            PSS with 0/10/30 tabs and 10 flooded tabs, against urxvt + ssh
#   bench/run.sh page-time [MEGABYTES]         where the page's time goes during a flood (parse, frames, delivery, waiting)
# BENCH_RENDERER=dom|webgl has the window's terminals drawn by that renderer instead of the default.
# BENCH_CPU_HOGS=N keeps N local busy loops running through the benchmark (a loaded machine).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SERVERS=$(mktemp -d /tmp/tarvel-bench.XXXXXX)
chmod 755 "$SERVERS"
HOGS=()
trap 'for p in "${HOGS[@]}"; do kill "$p" 2>/dev/null || true; done; bash "$ROOT/scripts/test-servers.sh" stop "$SERVERS"; rm -rf "$SERVERS"' EXIT
for ((i = 0; i < ${BENCH_CPU_HOGS:-0}; i++)); do
  bash -c 'while :; do :; done' &
  HOGS+=($!)
done
bash "$ROOT/scripts/test-servers.sh" start "$SERVERS" >/dev/null
# The window benchmarks trust the servers' host keys, as the window tests do: no question is asked.
export TARVEL_TEST_ENV="$SERVERS/env"
which=${1:-terminal}
XVFB=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
case "$which" in
  terminal) python3 "$ROOT/bench/terminal_throughput.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" "${2:-200}" "${3:-3}" ;;
  sftp) python3 "$ROOT/bench/sftp_throughput.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" "${2:-500}" "${3:-3}" ;;
  forward) python3 "$ROOT/bench/forward_throughput.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" "${2:-500}" "${3:-3}" ;;
  forward-clients) python3 "$ROOT/bench/forward_clients.py" "$SERVERS/env" "$ROOT/build/ssh-tarvel-headless" \
    "${2:-2}" "${3:-64,256,512,1024}" "${4:-1024}" ;;
  # The panel's download in the window, the desktop's save chooser answered on a bus of its own.
  panel) dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    node "$ROOT/bench/sftp_panel.mjs" "$SERVERS/env" "${2:-500}" "${3:-3}" ;;
  screen) "${XVFB[@]}" node "$ROOT/bench/window_throughput.mjs" "$SERVERS/env" "${2:-50}" "${3:-3}" ;;
  interrupt) "${XVFB[@]}" node "$ROOT/bench/window_interrupt.mjs" "$SERVERS/env" "${2:-3}" ;;
  typing) "${XVFB[@]}" node "$ROOT/bench/window_typing.mjs" "$SERVERS/env" "${2:-3}" "${3:-30}" ;;
  launch) "${XVFB[@]}" node "$ROOT/bench/window_launch.mjs" "${2:-7}" ;;
  memory) "${XVFB[@]}" node "$ROOT/bench/window_memory.mjs" "$SERVERS/env" "${2:-10}" ;;
  page-time) "${XVFB[@]}" node "$ROOT/bench/window_page_time.mjs" "$SERVERS/env" "${2:-20}" ;;
  startup) xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$ROOT/bench/startup.mjs" "$SERVERS/env" "${2:-5}" ;;
  *) echo "unknown benchmark: $which" >&2; exit 2 ;;
esac
