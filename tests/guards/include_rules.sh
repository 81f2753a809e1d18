#!/usr/bin/env bash
# Which third-party headers each part of the tree may include: the toolkit (GTK, GDK, GLib,
# GIO, WebKit, libsoup and their kin) only src/shell, libcurl only src/net, libsodium and
# OpenSSL only src/base/crypto.cpp. Every folder is looked at, so a new library is covered the
# day it appears. Our own libraries include only those below them (the table of layers below).
# Usage: include_rules.sh [tree]; prints each include that breaks a rule and exits 1 when there
# is one.
set -euo pipefail
cd "${1:-.}"

include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
toolkit='(gtk|gdk|glib|gio|gobject|webkit|webkit2|JavaScriptCore|jsc|libsoup|cairo|pango|atk|X11|libayatana-appindicator|libappindicator)[^>"]*[>"]'

# name ; header pattern ; the one place it may appear (a path prefix) ; the folders looked at
rules=(
  "toolkit;$toolkit;src/shell/;src"
  "libcurl;curl/;src/net/;src tests bench"
  "cryptography libraries;(sodium|openssl/);src/base/crypto.cpp;src tests bench"
)

status=0
for rule in "${rules[@]}"; do
  IFS=';' read -r name pattern allowed folders <<<"$rule"
  existing=()
  for f in $folders; do [[ -d "$f" ]] && existing+=("$f"); done
  ((${#existing[@]})) || continue
  # grep answers 1 when nothing matches; anything above is a broken check, never a pass.
  hits="$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' \
    "$include$pattern" "${existing[@]}")" || (($? == 1)) || exit 2
  while IFS= read -r hit; do
    [[ -z "$hit" || "$hit" == "$allowed"* ]] && continue
    echo "$name outside $allowed: $hit"
    status=1
  done <<<"$hits"
done
# Our libraries in layers: each src/<lib> includes its own headers and those of the libraries it
# names, never a sibling's or one above it. A folder of src that is missing here is refused
# until it is given its place.
layers=(
  "base:"
  "net:base"
  "cloud:base net"
  "care:base net cloud"
  "account:base net cloud"
  "linkage:base net cloud"
  "ipc:base net cloud care account linkage"
  "heartbeat:base net cloud care account linkage ipc"
  "shell:base net cloud care account linkage ipc heartbeat"
)
declare -A below=()
for layer in "${layers[@]}"; do below["${layer%%:*}"]=" ${layer#*:} "; done
libraries=" ${!below[*]} "
for dir in src/*/; do [[ -d "$dir" ]] && libraries+="$(basename "$dir") "; done

own='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)/'
for dir in src/*/; do
  [[ -d "$dir" ]] || continue
  lib="$(basename "$dir")"
  hits="$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' \
    "$own" "$dir")" || (($? == 1)) || exit 2
  while IFS= read -r hit; do
    [[ -z "$hit" ]] && continue
    [[ "${hit#*:*:}" =~ $own ]] || continue
    used="${BASH_REMATCH[1]}"
    [[ "$used" == "$lib" || "$libraries" != *" $used "* ]] && continue
    if [[ -z "${below[$lib]+set}" ]]; then
      echo "src/$lib has no place among the layers: $hit"
      status=1
    elif [[ "${below[$lib]}" != *" $used "* ]]; then
      echo "$lib may not include $used (not below it): $hit"
      status=1
    fi
  done <<<"$hits"
done
exit "$status"
