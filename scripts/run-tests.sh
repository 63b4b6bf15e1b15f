#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# Usage: scripts/run-tests.sh [--sanitize | --tsan] [--werror]
#   --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build
#   --tsan      ThreadSanitizer build of everything without a window
#   --werror    compiler warnings are errors (as in CI)
#
# The tests run in a network namespace of their own that has only loopback,
# so no test can reach an address off this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
dir=$(scripts/build.sh "$@" | tail -n 1)

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_ctest() {
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
}

if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  export dir
  export -f run_ctest
  unshare -n bash -c 'ip link set lo up && run_ctest'
else
  echo "warning: not root or no network namespaces here; running the tests without the loopback-only namespace" >&2
  run_ctest
fi
