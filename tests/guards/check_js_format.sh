#!/usr/bin/env bash
# Every file of the web UI is laid out as ui/.prettierrc.json says. Usage: check_js_format.sh
# <tree>; prints the files that differ and exits 1 when there is one. To mend them:
# npm --prefix ui run format.
set -euo pipefail
cd "$1/ui"
exec node_modules/.bin/prettier --check --log-level warn .
