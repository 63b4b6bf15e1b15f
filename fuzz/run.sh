#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while.
# Usage: fuzz/run.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_BUILD_GUI=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$dir" --target fuzz_all -j "$(nproc)" >&2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find "$dir/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi

for t in "${targets[@]}"; do
  seeds="fuzz/corpus/${t#fuzz_}"
  work="$dir/corpus/${t#fuzz_}"
  mkdir -p "$work"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  "$dir/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/crash-$t-" "$work" 2>&1 | grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' || true
  if ls "$dir"/crash-"$t"-* >/dev/null 2>&1; then
    echo "$t found a crash: $(ls "$dir"/crash-"$t"-*)" >&2
    exit 1
  fi
done
echo "fuzz: every target ran clean"
