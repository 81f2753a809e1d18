#!/usr/bin/env bash
# Every C++ file of the tree is laid out as .clang-format says. Usage: check_format.sh <tree>
# [clang-format]; prints the files that differ and exits 1 when there is one. To mend them:
# clang-format -i on the files named (or `git clang-format` for the lines of a change).
set -euo pipefail
cd "$1"
format="${2:-clang-format}"

status=0
while IFS= read -r -d '' file; do
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file"
    status=1
  fi
done < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' -print0)
exit "$status"
