#!/usr/bin/env bash
# The include rules catch what they are for: each case adds one file to a small clean tree
# and the check must fail (or pass) on it.
set -euo pipefail
check="$(dirname "$0")/include_rules.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

failures=0
expect() {  # expect pass|fail <file> <line>
  local want="$1" file="$2" line="$3"
  rm -rf "$tree"/src "$tree"/tests "$tree"/bench
  mkdir -p "$tree"/src/base "$tree"/src/net "$tree"/src/shell "$tree"/tests "$tree"/bench
  echo '#include <string>' >"$tree/src/base/ok.cpp"
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$line" >"$tree/$file"
  local got=pass
  "$check" "$tree" >/dev/null || got=fail
  if [[ "$got" != "$want" ]]; then
    echo "expected $want, got $got: $file: $line"
    failures=$((failures + 1))
  fi
}

expect pass src/care/acl.cpp '#include "base/json.h"'
expect fail src/care/acl.cpp '#include <glib.h>'
expect fail src/ipc/table.cpp '  #  include "gio/gio.h"'
expect fail src/main.cpp '#include <gtk/gtk.h>'
expect fail src/linkage/a.cpp '#include <libsoup/soup.h>'
expect pass src/shell/app.cpp '#include <gtk/gtk.h>'
expect pass src/care/acl.cpp '// #include <glib.h> is what this file must never do'
expect pass bench/bare_webview.cpp '#include <gtk/gtk.h>'
expect fail src/cloud/login.cpp '#include <curl/curl.h>'
expect fail tests/unit/net/http_test.cpp '#include <curl/easy.h>'
expect pass src/net/http.cpp '#include <curl/curl.h>'
expect fail src/linkage/chunk.cpp '#include <sodium.h>'
expect fail src/cloud/hardware.cpp '#include <openssl/sha.h>'
expect pass src/base/crypto.cpp '#include <sodium.h>'

# The layers of our own libraries: one include that breaks each library's place, and one that
# keeps it.
expect fail src/base/json.cpp '#include "net/http.h"'
expect pass src/net/http.cpp '#include "base/json.h"'
expect fail src/net/http.cpp '#include "cloud/request.h"'
expect pass src/cloud/login.cpp '#include "net/http.h"'
expect fail src/cloud/login.cpp '#include "ipc/commands.h"'
expect fail src/cloud/login.cpp '#  include "care/acl.h"'
expect pass src/care/acl.cpp '#include "cloud/endpoint.h"'
expect fail src/care/acl.cpp '#include "account/endpoints.h"'
expect pass src/account/services.cpp '#include "cloud/endpoint.h"'
expect fail src/account/services.cpp '#include "linkage/devices.h"'
expect pass src/linkage/devices.cpp '#include "cloud/endpoint.h"'
expect fail src/linkage/devices.cpp '#include "account/endpoints.h"'
expect fail src/linkage/devices.cpp '#include "care/tasks.h"'
expect pass src/ipc/table.cpp '#include "linkage/devices.h"'
expect fail src/ipc/table.cpp '#include "heartbeat/heartbeat.h"'
expect pass src/heartbeat/heartbeat.cpp '#include "ipc/commands.h"'
expect fail src/heartbeat/heartbeat.cpp '#include "shell/app.h"'
expect pass src/shell/app.cpp '#include "heartbeat/heartbeat.h"'
expect fail src/newlib/x.cpp '#include "base/json.h"'
expect pass src/cloud/login.cpp '#include "nlohmann/json.hpp"'

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases behave"
