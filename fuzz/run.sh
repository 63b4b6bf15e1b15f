#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while.
# Usage: fuzz/run.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
dir=build-fuzz
# CORVANE_WERROR=ON in the environment (as CI sets it) treats warnings as errors.
flags=(-DCORVANE_FUZZ=ON -DCORVANE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}")
stamp="$dir/.configured-with"
wanted=$(printf '%s\n' "${flags[@]}")
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
  printf '%s\n' "$wanted" > "$stamp"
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
  # The fuzzer's own exit status decides, not only whether it left a crash
  # file: a leak, a timeout or an out-of-memory ends it non-zero too.
  status=0
  "$dir/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/crash-$t-" "$work" > "$dir/$t.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$dir/$t.log" || true
  if [ "$status" -ne 0 ] || ls "$dir"/crash-"$t"-* >/dev/null 2>&1; then
    echo "$t failed (exit status $status): see $dir/$t.log $(ls "$dir"/crash-"$t"-* 2>/dev/null || true)" >&2
    exit 1
  fi
done
echo "fuzz: every target ran clean"
