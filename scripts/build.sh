#!/usr/bin/env bash
# Configures (once) and builds. Usage: scripts/build.sh [--sanitize | --tsan]
# The normal build lands in build/, the address/undefined sanitizer build in
# build-asan/, the thread sanitizer build (no windows) in build-tsan/.
# The build's own output goes to stderr; the last line on stdout names the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
case "${1:-}" in
  --sanitize)
    dir=build-asan
    flags+=(-DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
  --tsan)
    # Qt itself is not built for the thread sanitizer, so this build leaves
    # the windows out and checks the threads of the core and the simulator.
    dir=build-tsan
    flags+=(-DCORVANE_TSAN=ON -DCORVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug)
    ;;
esac

# A compiler cache, where the machine has one, makes rebuilds in fresh clones
# and in several work trees of the same repository cheap.
if command -v ccache >/dev/null 2>&1; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD"
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
fi
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
