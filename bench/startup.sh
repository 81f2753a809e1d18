#!/usr/bin/env bash
# Start-up time and memory of the client beside a bare WebKitGTK window, under Xvfb and a
# private session bus. Prints figures; never fails on them.
#   bench/startup.sh [build dir] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-5}"
app="$build/kestrune-client"
bare="$build/bench/bare_webview"
for f in "$app" "$bare"; do
  [[ -x "$f" ]] || { echo "startup.sh: build $f first (ninja -C $build kestrune-client bare_webview)" >&2; exit 1; }
done
exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
  node "$here/measure.mjs" --app "$app" --bare "$bare" --runs "$runs"
