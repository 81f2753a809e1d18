#!/usr/bin/env bash
# -DCMAKE_UNITY_BUILD=OFF compiles every test source on its own: configured that way, each one has
# its own compile command, so an editor reads it with the flags it is built with rather than
# showing errors in every test file. Usage: unity_switch.sh <source tree> <generator> <c++ compiler>
set -euo pipefail
tree="$1"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT

cmake -S "$tree" -B "$build" -G "$2" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_UNITY_BUILD=OFF >/dev/null
python3 - "$tree" "$build/compile_commands.json" <<'PY'
import json
import sys
from pathlib import Path

tree, commands = Path(sys.argv[1]).resolve(), json.loads(Path(sys.argv[2]).read_text())
compiled = {(Path(c["directory"]) / c["file"]).resolve() for c in commands}
missing = sorted(str(p.relative_to(tree)) for p in (tree / "tests").rglob("*.cpp") if p not in compiled)
for name in missing:
    print(f"{name} has no compile command of its own")
sys.exit(1 if missing else 0)
PY
