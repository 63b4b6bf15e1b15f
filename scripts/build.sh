#!/usr/bin/env bash
# Configures (once) and builds. Usage: scripts/build.sh [--sanitize]
# The normal build lands in build/, the sanitizer build in build-asan/.
# The build's own output goes to stderr; the last line on stdout names the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags+=(-DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
fi
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
