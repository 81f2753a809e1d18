#!/usr/bin/env bash
# The unity switch guard catches what it is for: each case plants two test files in a small
# project whose tests are a unity build, and the guard must fail (or pass) on it, naming the file
# at fault. Usage: unity_switch_test.sh <generator> <c++ compiler>
set -euo pipefail
generator="$1" compiler="$2"
check="$(dirname "$0")/unity_switch.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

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

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases behave"
