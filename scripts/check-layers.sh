#!/usr/bin/env bash
# Checks that the folders tell the layer: only files under a folder named ui/
# (and the tests, tools and benchmarks that drive windows) include Qt, and no
# file outside ui/ includes a window header, so every arrow points down.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r f; do
  case "$f" in
    ui/* | */ui/* | tests/* | tools/* | bench/* | fuzz/*) continue ;;
  esac
  if grep -qE '^#include <Q[A-Za-z]*>|^#include "([a-z]+/)?ui/|^#include "ui_' "$f"; then
    echo "$f: a window include outside a ui/ folder" >&2
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h')
[ "$bad" -eq 0 ] || exit 1
echo "layers: Qt only under ui/ folders"
