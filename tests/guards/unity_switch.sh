#!/usr/bin/env bash
# -DCMAKE_UNITY_BUILD=OFF compiles every test source on its own: configured that way, each one has
# its own compile command, so an editor reads it with the flags it is built with rather than
# showing errors in every test file. Each test source is then compiled alone with that command
# (syntax only): in the unity build a file follows others in one unit, and one that leans on what
# they include builds there and fails only where it is compiled by itself.
# Usage: unity_switch.sh <source tree> <generator> <c++ compiler>
# Compilers run at once: CTEST_PARALLEL_LEVEL where it is set, else one per core. CTest counts this
# test as one of the tests its -j runs at once, so on a shared machine the variable is what bounds
# it (CTEST_PARALLEL_LEVEL=2 ctest ...).
set -euo pipefail
tree="$1"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT

cmake -S "$tree" -B "$build" -G "$2" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_UNITY_BUILD=OFF >/dev/null
python3 - "$tree" "$build/compile_commands.json" <<'PY'
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

tree, commands = Path(sys.argv[1]).resolve(), json.loads(Path(sys.argv[2]).read_text())
by_source = {(Path(c["directory"]) / c["file"]).resolve(): c for c in commands}
sources = sorted((tree / "tests").rglob("*.cpp"))
missing = [p for p in sources if p not in by_source]
for path in missing:
    print(f"{path.relative_to(tree)} has no compile command of its own")

# The compile command without its output and dependency files, checking syntax only.
def syntax_only(command):
    args = command["arguments"] if "arguments" in command else shlex.split(command["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD"):
            out.append(arg)
    return out + ["-fsyntax-only"]

def compile_alone(path):
    command = by_source[path]
    run = subprocess.run(syntax_only(command), cwd=command["directory"], capture_output=True,
                         text=True)
    return path, run.returncode, run.stderr

# A positive count; anything else leaves the default.
level = os.environ.get("CTEST_PARALLEL_LEVEL", "")
workers = int(level) if level.isdecimal() and int(level) > 0 else os.cpu_count() or 2

compiled = [p for p in sources if p in by_source]
failed = 0
with ThreadPoolExecutor(max_workers=workers) as pool:
    for path, code, errors in pool.map(compile_alone, compiled):
        if code != 0:
            failed += 1
            print(f"{path.relative_to(tree)} does not compile on its own:")
            print("\n".join(errors.splitlines()[:20]))
print(f"{len(compiled) - failed} of {len(sources)} test sources compile on their own")
sys.exit(1 if missing or failed else 0)
PY
