#!/usr/bin/env bash
# Builds and runs the upload benchmark: the tool's FTP upload of a 64 MiB
# file against `curl -T`, on the unit simulator and on pyftpdlib, each on a
# loopback address of its own. Extra arguments go to the benchmark
# (--size-mib N, --runs N, --no-pyftpdlib). CORVANE_BENCH_BUILD_DIR picks
# another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
dir="${CORVANE_BENCH_BUILD_DIR:-build-bench}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_GUI=OFF
fi
cmake --build "$dir" -j 2 --target upload_bench corvane-unitsim
"$dir/bench/upload_bench" "$@"
