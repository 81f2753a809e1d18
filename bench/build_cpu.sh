#!/usr/bin/env bash
# CPU time of a clean build: configures an empty folder the way the worktrees are configured, but
# with no compiler launcher and ccache off, builds every target and prints the user and system
# seconds spent by the build and all it ran (the compilers, the linker, the web UI's build).
# The figure is CPU time, not wall time, so a busy machine changes it less; note the load beside
# it all the same. Prints figures; never fails on them.
#   bench/build_cpu.sh [source tree] [jobs] [more cmake options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "${1:-$here/..}" && pwd)"
jobs="${2:-4}"
shift $(($# < 2 ? $# : 2))
build="$(mktemp -d "${TMPDIR:-/tmp}/build_cpu.XXXXXX")"
trap 'rm -rf "$build"' EXIT
export CCACHE_DISABLE=1 LC_ALL=C.UTF-8
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRUNE_TEST_AUTOMATION=ON -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= "$@" >/dev/null
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
TIMEFORMAT='%R %U %S'
{ time cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; } 2>"$build/times" ||
  { tail -20 "$build/build.log" >&2; exit 1; }
read -r wall user sys <"$build/times"
units="$(grep -c '\.o$' <(cut -f4 "$build/.ninja_log") || true)"
echo "tree:        $src ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?')) $*"
echo "objects:     $units"
printf 'user:        %.0f s\nsys:         %.0f s\nuser+sys:    %.0f s\nwall:        %.0f s (-j %s)\n' \
  "$user" "$sys" "$(echo "$user + $sys" | bc)" "$wall" "$jobs"
echo "load:        $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "slowest units (s):"
awk '$4 ~ /\.o$/ {printf "%8.1f  %s\n", ($2 - $1) / 1000, $4}' "$build/.ninja_log" | sort -rn | head -5
