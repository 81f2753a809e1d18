#!/usr/bin/env bash
# The unity switch guard catches what it is for: each case plants two test files in a small
# project whose tests are a unity build, and the guard must fail (or pass) on it, naming the file
# at fault. It runs no more compilers at once than CTEST_PARALLEL_LEVEL says, and the sanitized
# trees of the project leave it out.
# Usage: unity_switch_test.sh <project> <generator> <c++ compiler>
set -euo pipefail
project="$1" generator="$2" compiler="$3"
check="$(dirname "$0")/unity_switch.sh"
tree="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$tree" "$work"' EXIT

failures=0
complain() {
  echo "$1"
  failures=$((failures + 1))
}

# plant <a_test.cpp's text> <b_test.cpp's text> [the test sources the project compiles]
plant() {
  rm -rf "${tree:?}"/*
  mkdir -p "$tree/tests/unit"
  printf '%s\n' "$1" >"$tree/tests/unit/a_test.cpp"
  printf '%s\n' "$2" >"$tree/tests/unit/b_test.cpp"
  echo 'int main() { return 0; }' >"$tree/tests/unit/main.cpp"
  cat >"$tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(planted LANGUAGES CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_UNITY_BUILD ON CACHE BOOL "")
add_executable(planted ${3:-tests/unit/a_test.cpp tests/unit/b_test.cpp} tests/unit/main.cpp)
CMAKE
}

# The planted project as its unity build compiles it: a_test.cpp, then b_test.cpp, in one unit.
unity_builds() {
  cmake -S "$tree" -B "$tree/unity" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null &&
    cmake --build "$tree/unity" >/dev/null 2>&1
}

# expect pass|fail <the one file the output names, or ->
expect() {
  local got=pass out
  out="$("$check" "$tree" "$generator" "$compiler" 2>&1)" || got=fail
  if [[ "$got" != "$1" ]]; then
    complain "expected $1, got $got: $(cat "$tree/tests/unit/b_test.cpp")"$'\n'"$out"
  elif [[ "$2" != - ]]; then
    grep -q "^$2 " <<<"$out" || complain "the output does not name $2: $out"
    ! grep -v "^$2 " <<<"$out" | grep -q '^tests/' || complain "the output names more than $2: $out"
  fi
}

uses_map='#include <map>
std::map<int, int> counts;'
own_include='#include <map>
int first() { return std::map<int, int>{{1, 2}}.begin()->second; }'
# No include of its own: the unit gives it a_test.cpp'"'"'s.
leans_on_a='int first() { return std::map<int, int>{{1, 2}}.begin()->second; }'

plant "$uses_map" "$own_include"
expect pass -

plant "$uses_map" "$leans_on_a"
unity_builds || complain "the unity build of the planted project fails: the case shows nothing"
expect fail tests/unit/b_test.cpp

# A test source the project does not compile at all.
plant "$uses_map" "$own_include" tests/unit/a_test.cpp
expect fail tests/unit/b_test.cpp

# A compiler that counts the syntax checks running at once and notes the most in $work/most.
# Each check waits up to $WAIT_FOR_SECOND s for that most to reach 2 before it compiles, so that
# checks the guard starts together are seen together even on a loaded machine.
counting="$work/counting-c++"
{
  printf '#!/usr/bin/env bash\nwork=%q compiler=%q\n' "$work" "$compiler"
  cat <<'WRAPPER'
[[ " $* " == *" -fsyntax-only "* ]] || exec "$compiler" "$@"
exec 9>>"$work/lock"
# count <change>: adds the change to the checks running and prints the most seen at once.
count() {
  flock 9
  local running most
  running=$(($(<"$work/running") + $1))
  most=$(<"$work/most")
  ((running <= most)) || most=$running
  echo "$running" >"$work/running"
  echo "$most" >"$work/most"
  flock -u 9
  echo "$most"
}
count 1 >/dev/null
for ((tick = 0; tick < WAIT_FOR_SECOND * 20; tick++)); do
  (($(count 0) >= 2)) && break
  sleep 0.05
done
rc=0
"$compiler" "$@" || rc=$?
count -1 >/dev/null
exit "$rc"
WRAPPER
} >"$counting"
chmod +x "$counting"

# The planted project has three test sources. With one compiler allowed, a check waits 2 s for a
# second one in vain; with two, the first two meet (they may wait up to 60 s for each other).
plant "$uses_map" "$own_include"
for row in "1 2" "2 60"; do
  read -r level patience <<<"$row"
  echo 0 >"$work/running"
  echo 0 >"$work/most"
  out="$(CTEST_PARALLEL_LEVEL="$level" WAIT_FOR_SECOND="$patience" \
    "$check" "$tree" "$generator" "$counting" 2>&1)" ||
    complain "CTEST_PARALLEL_LEVEL=$level: the guard fails on a sound project: $out"
  most="$(<"$work/most")"
  ((most == level)) ||
    complain "CTEST_PARALLEL_LEVEL=$level: the guard ran $most compilers at once, not $level"
done

# The guard configures a tree without the sanitizers of its own: in a sanitized tree it would
# repeat the whole pass of the plain one.
for option in KESTRUNE_SANITIZE KESTRUNE_TSAN; do
  cmake -S "$project" -B "$work/$option" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    "-D$option=ON" >/dev/null || complain "the project does not configure with $option=ON"
  listed="$(ctest --test-dir "$work/$option" -N 2>&1 | grep -E '^ *(Test *#|Total Tests:)' || true)"
  grep -q 'Total Tests: [1-9]' <<<"$listed" || complain "$option=ON: no tests listed"
  if grep ' unity_switch' <<<"$listed"; then
    complain "$option=ON registers the guard above, which repeats the plain tree's pass"
  fi
done

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases behave"
