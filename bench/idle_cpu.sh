#!/usr/bin/env bash
# The client's CPU use while idle: every background thread running at its default interval and
# nobody using it. Starts the client under Xvfb and a private session bus in a fresh home, lets
# start-up and the first rounds of the threads settle, then reads the CPU time of the program
# (per thread) and of its WebKit child processes over a window, first with the main window
# shown, then (in a test-automation build, through the test hooks) closed to the tray, as the
# client spends most of its life. Prints figures as shares of one core; never fails on them.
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
  KESTRUNE_UPDATE_ENDPOINT=http://127.0.0.1:1/latest.json KESTRUNE_TEST_HOOKS=1 \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$app" 2>/dev/null &
pid=$!
sleep "$settle"

hz=$(getconf CLK_TCK)
# utime + stime in clock ticks (fields 14 and 15; the name in parentheses may hold blanks).
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1" 2>/dev/null || echo 0; }
snapshot() {
  for t in /proc/"$pid"/task/*; do echo "$(basename "$t") $(ticks "$t/stat") $(tr ' ' _ <"$t/comm")"; done
  for c in $(pgrep -P "$pid" || true); do echo "child$c $(ticks "/proc/$c/stat") $(cat "/proc/$c/comm")"; done
}
measure() {
  local a b t0 t1
  a="$(snapshot | sort)"; t0=$(date +%s.%N)
  sleep "$window"
  b="$(snapshot | sort)"; t1=$(date +%s.%N)
  kill -0 "$pid" 2>/dev/null || { echo "idle_cpu.sh: the client ended early" >&2; exit 1; }
  join <(echo "$a") <(echo "$b") | awk -v hz="$hz" -v secs="$(echo "$t1 - $t0" | bc)" -v what="$1" '
    { d = $4 - $2; if ($1 ~ /^child/) web += d; else { prog += d; n++; if (d > 0) busy[$5] += d } }
    END {
      printf "%s, over %.1f s, share of one core:\n", what, secs
      printf "  program (%d threads):   %.3f %%  (%d ticks of 1/%d s)\n", n, 100 * prog / hz / secs, prog, hz
      for (name in busy) printf "    %-16s %d ticks\n", name, busy[name]
      printf "  WebKit child processes: %.3f %%\n", 100 * web / hz / secs
      printf "  goal for the program: below 0.1 %% -> %s\n",
             (100 * prog / hz / secs < 0.1 ? "within the goal" : "above the goal")
    }'
}

measure "window shown"
if gdbus call --session --dest cn.kestrune.pennowe.TestHooks --object-path \
    /cn/kestrune/pennowe/TestHooks --method cn.kestrune.pennowe.TestHooks.CloseMain \
    >/dev/null 2>&1; then
  sleep 2
  measure "window closed to the tray"
else
  echo "(no test hooks in this build: the closed-window figure needs KESTRUNE_TEST_AUTOMATION=ON)"
fi
