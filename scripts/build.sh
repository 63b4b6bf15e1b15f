#!/usr/bin/env bash
# Configures (once) and builds. Usage: scripts/build.sh [--sanitize]
# The normal build lands in build/, the sanitizer build in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags+=(-DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}"
fi
cmake --build "$dir" -j "$(nproc)"
echo "$dir"
