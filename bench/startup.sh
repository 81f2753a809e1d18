#!/usr/bin/env bash
# The client beside a bare WebKitGTK window loading an empty page and one loading the same UI,
# under Xvfb and a private session bus: start-up, memory, idle CPU and the IPC round trip.
# Prints figures; never fails on them.
#   bench/startup.sh [build dir] [runs] [--idle SECS] [--calls N] [--only startup,idle,ipc]
#                    [--against CLIENT] [--screens gate,work] [--modes off,on]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-5}"
shift $(($# < 2 ? $# : 2))
app="$build/kestrune-client"
bare="$build/bench/bare_webview"
ui="$build/src/shell/ui-dist"
for f in "$app" "$bare" "$ui/index.html"; do
  [[ -e "$f" ]] || { echo "startup.sh: build $f first (ninja -C $build kestrune-client bare_webview)" >&2; exit 1; }
done
exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
  node "$here/measure.mjs" --app "$app" --bare "$bare" --ui "$ui" --runs "$runs" "$@"
