#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [--sanitize | --tsan] [--werror]
# The normal build lands in build/, the address/undefined sanitizer build in
# build-asan/, the thread sanitizer build (no windows) in build-tsan/.
# --werror (or CORVANE_WERROR=ON in the environment) treats warnings as errors.
# The folder is configured again whenever the flags differ from the last time.
# The build's own output goes to stderr; the last line on stdout names the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
werror=${CORVANE_WERROR:-OFF}
flags=()
for arg in "$@"; do
  case "$arg" in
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
    --werror)
      werror=ON
      ;;
    *)
      echo "usage: scripts/build.sh [--sanitize | --tsan] [--werror]" >&2
      exit 2
      ;;
  esac
done
flags+=(-DCORVANE_WERROR="$werror")

# A compiler cache, where the machine has one, makes rebuilds in fresh clones
# and in several work trees of the same repository cheap.
if command -v ccache >/dev/null 2>&1; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD"
fi

# The flags of the last configure are kept beside the build; other flags
# configure again, so a switch never leaves a stale setting in the cache.
stamp="$dir/.configured-with"
wanted=$(printf '%s\n' "${flags[@]}")
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
  printf '%s\n' "$wanted" > "$stamp"
fi
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
