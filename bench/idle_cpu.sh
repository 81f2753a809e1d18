#!/usr/bin/env bash
# The client's CPU use while idle: every background thread running at its default interval,
# the window shown, nobody using it. Starts the client under Xvfb and a private session bus in
# a fresh home, lets start-up and the first rounds of the threads settle, then reads the CPU
# time of the program and of its WebKit child processes over a window and prints it as a share
# of one core. Prints figures; never fails on them.
#   bench/idle_cpu.sh [build dir] [seconds measured] [seconds to settle]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
window="${2:-60}"
settle="${3:-20}"
app="$build/kestrune-client"
[[ -x "$app" ]] || { echo "idle_cpu.sh: build $app first" >&2; exit 1; }
if [[ -z "${IDLE_CPU_INNER:-}" ]]; then
  IDLE_CPU_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
    "$0" "$build" "$window" "$settle"
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-idle-XXXXXX")"
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
# The cloud and the update feed point at a closed loopback port: nothing leaves the machine,
# and every thread still makes its requests (and fails them) on its own schedule.
env -u TARVO_GUARDIAN_TICK_SEC -u TARVO_GUARDIAN_INTERVAL_SEC -u TARVO_GUARDIAN_M4_INTERVAL_SEC \
  -u TARVO_TASK_POLL_SEC -u TARVO_INTEL_REFRESH_SEC -u KESTRUNE_LOG \
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" HOME_API_BASE=http://127.0.0.1:1 \
  KESTRUNE_UPDATE_ENDPOINT=http://127.0.0.1:1/latest.json \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$app" 2>/dev/null &
pid=$!
sleep "$settle"

hz=$(getconf CLK_TCK)
# utime + stime of one process, in clock ticks (fields 14 and 15 after the command name).
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
children() { pgrep -P "$pid" || true; }
sum_children() { local t=0; for c in $(children); do t=$((t + $(ticks "$c"))); done; echo "$t"; }

p0=$(ticks "$pid"); c0=$(sum_children); t0=$(date +%s.%N)
sleep "$window"
p1=$(ticks "$pid"); c1=$(sum_children); t1=$(date +%s.%N)
kill -0 "$pid" 2>/dev/null || { echo "idle_cpu.sh: the client ended early" >&2; exit 1; }

awk -v p=$((p1 - p0)) -v c=$((c1 - c0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" -v threads="$(ls /proc/$pid/task | wc -l)" 'BEGIN {
  secs = t1 - t0
  printf "idle CPU over %.1f s (after start-up settled), share of one core:\n", secs
  printf "  program (%d threads):      %.3f %%  (%d ticks of 1/%d s)\n", threads, 100 * p / hz / secs, p, hz
  printf "  WebKit child processes:    %.3f %%  (%d ticks)\n", 100 * c / hz / secs, c
  printf "  goal for the program: below 0.1 %% -> %s\n", (100 * p / hz / secs < 0.1 ? "within the goal" : "above the goal")
}'
