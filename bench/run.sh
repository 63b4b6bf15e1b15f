#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: each figure is the
# median of several runs, set against a baseline measured in the same run
# (absolute times drift on a shared machine; the ratios hold).
#
#   bench/run.sh [--runs N]
#
# Run it as root: the tool logs on to the unit simulator's FTP server at
# port 21, as it does to a unit. Every server runs on a loopback address of
# its own; nothing leaves the machine. CORVANE_BENCH_BUILD_DIR picks another
# build folder (default build-bench/, a Release build).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=()
case "${1:-}" in
  --runs) runs=(--runs "$2") ;;
  "") ;;
  *) echo "usage: $0 [--runs N]" >&2; exit 2 ;;
esac

scripts/deps.sh
# Google Benchmark is needed here only, so scripts/deps.sh leaves it out.
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libbenchmark-dev
  else
    echo "libbenchmark-dev is missing: apt-get install libbenchmark-dev" >&2
    exit 1
  fi
fi
# The silent-network figures build their network with iptables in a namespace
# of their own and set nmap beside our figure; both are needed here only.
if [ "$(id -u)" -eq 0 ] && ! { command -v iptables && command -v nmap; } >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends iptables nmap
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "note: not root, so the connect and UI-stall figures are skipped (they need port 21)" >&2
fi

dir="${CORVANE_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_GUI=ON >/dev/null
cmake --build "$dir" -j 2 --target link_bench upload_bench startup_bench ui_stall_bench store_bench cli_bench exporter_bench \
  corvanectl corvane-unitsim

results="$(mktemp /tmp/corvane-bench-results-XXXXXX)"
trap 'rm -f "$results"' EXIT
export CORVANE_BENCH_RESULTS="$results"
load_before="$(cut -d' ' -f1 /proc/loadavg)"

# Each program prints its own detail and appends its rows to $results; a
# program that fails or misses a goal does not stop the others. The time
# limits only stop a hung run.
status=0
run() {
  echo
  echo "== $(basename "$1")"
  timeout --kill-after=10 900 "$@" || status=1
}
run "$dir/bench/link_bench" "${runs[@]}"
run "$dir/bench/upload_bench" "${runs[@]}"
run "$dir/bench/ui_stall_bench" "${runs[@]}"
run "$dir/bench/startup_bench" "${runs[@]}"
run "$dir/bench/store_bench" "${runs[@]}"
run "$dir/bench/cli_bench" "${runs[@]}"
# 256 simulators by default; CORVANE_BENCH_EXPORTER_UNITS=N runs a smaller fleet.
run "$dir/bench/exporter_bench"
# Discovery on a silent network beside nmap: root only (a namespace, iptables).
if [ "$(id -u)" -eq 0 ]; then
  echo
  echo "== discovery on a silent network"
  bench/discovery_silent.sh "$dir/cli/corvanectl" "$dir/unitsim/corvane-unitsim"
fi

echo
echo "| Figure | Median | Baseline in the same run | Ratio | Goal | |"
echo "|---|---|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }' "$results"
echo
echo "Load average (1 min): $load_before at the start, $(cut -d' ' -f1 /proc/loadavg) at the end, on $(nproc) cores."
if grep -q 'NOT met' "$results"; then status=1; fi
exit "$status"
