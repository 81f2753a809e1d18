#!/usr/bin/env bash
# scripts/fuzz counts and names the reproducers its own run wrote, not those an earlier run left
# under build-fuzz/findings/<target>/, which stay there. The script runs in a copy of the tree's
# layout whose one target is a planted fuzzer: a script that takes libFuzzer's options and writes
# the reproducer it is told to. Fakes stand for the build (cmake) and for the package check
# (dpkg-query), so neither clang nor libFuzzer is needed. Usage: script_findings_test.sh <project>
set -euo pipefail
project="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts" "$tree/fakes" "$tree/tests/fuzz/seeds/planted" "$tree/build-fuzz/tests/fuzz"
cp "$project/scripts/fuzz" "$tree/scripts/fuzz"
touch "$tree/tests/fuzz/planted.cpp"
printf '#!/bin/sh\n' >"$tree/scripts/setup"
printf '#!/bin/sh\n' >"$tree/fakes/cmake"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$tree/fakes/dpkg-query"
cat >"$tree/build-fuzz/tests/fuzz/fuzz_planted" <<'FUZZER'
#!/usr/bin/env bash
# Writes the reproducer named by $PLANTED_FINDING, when set, and stops as libFuzzer does then.
for arg; do
  [[ "$arg" == -artifact_prefix=* ]] && prefix="${arg#-artifact_prefix=}"
done
echo "stat::number_of_executed_units: 1000"
echo "stat::average_exec_per_sec: 500"
[[ -z "${PLANTED_FINDING:-}" ]] && exit 0
echo "==1==ERROR: AddressSanitizer: planted"
echo "planted input" >"${prefix:?}$PLANTED_FINDING"
exit 1
FUZZER
chmod +x "$tree/scripts/"* "$tree/fakes/"* "$tree/build-fuzz/tests/fuzz/fuzz_planted"

failures=0
complain() {
  echo "$1"
  failures=$((failures + 1))
}

findings="build-fuzz/findings/planted"
# left by an earlier run | found by this run | exit | findings | reproducers named
cases=(
  "crash-earlier | - | 0 | 0 | -"
  "crash-earlier | crash-new | 1 | 1 | crash-new"
  "crash-again | crash-again | 1 | 1 | crash-again"
)
for row in "${cases[@]}"; do
  IFS='|' read -r earlier found rc count named <<<"${row// /}"
  rm -rf "${tree:?}/build-fuzz/findings"
  mkdir -p "$tree/$findings"
  echo "an earlier run's input" >"$tree/$findings/$earlier"
  [[ "$found" == - ]] && found=""
  got_rc=0
  out="$(cd "$tree" && PATH="$tree/fakes:$PATH" PLANTED_FINDING="$found" scripts/fuzz planted 1 2>&1)" ||
    got_rc=$?
  got_count="$(grep -Eo '[0-9]+ findings' <<<"$out" | grep -Eo '^[0-9]+' || true)"
  got_named="$(sed -n 's|^fuzz: planted reproducer: ||p' <<<"$out" | tr '\n' ' ')"
  want_named=""
  [[ "$named" != - ]] && want_named="$findings/$named "
  if (((got_rc != 0) != rc)) || [[ "$got_count" != "$count" || "$got_named" != "$want_named" ]]; then
    complain "$row: exit $got_rc, \"$got_count findings\", named: ${got_named:-none}"$'\n'"$out"
  fi
  [[ -f "$tree/$findings/$earlier" ]] || complain "$row: the earlier run's $earlier is gone"
  if [[ -n "$found" && ! -f "$tree/$findings/$found" ]]; then
    complain "$row: this run's $found is not under $findings"
  fi
done

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases behave"
